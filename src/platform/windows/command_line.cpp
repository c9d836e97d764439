#include "platform/windows/command_line.hpp"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <memory>

#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

void append_quoted(std::wstring& line, std::wstring_view argument) {
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        if (character == L'"') {
            // Each backslash before a quotation mark is doubled, and the mark itself escaped.
            line.append(2 * backslashes + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(character);
    }
    // Backslashes before the closing mark would escape it.
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

}  // namespace

std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments) {
    std::wstring line;
    // A file name cannot hold a quotation mark, so the program path needs no escaping.
    line.push_back(L'"');
    line.append(program);
    line.push_back(L'"');
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line.append(argument);
        } else {
            append_quoted(line, argument);
        }
    }
    return line;
}

std::vector<std::string> own_command_line_arguments() {
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> owned(split, &::LocalFree);
    std::vector<std::string> arguments;
    for (int index = 0; split != nullptr && index < count; ++index) {
        arguments.push_back(from_wide(split[index]));
    }
    return arguments;
}

}  // namespace quorvex::platform
