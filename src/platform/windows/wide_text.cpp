#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/text.hpp"

namespace quorvex::platform {

namespace {

// The UTF-16 code units of a UTF-8 text. A byte that starts no well-formed character becomes U+FFFD when
// `replacing`, and otherwise ends the conversion with nothing.
std::optional<std::wstring> utf16_units(std::string_view text, bool replacing) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto character = decode_utf8_at(text, position);
        if (!character && !replacing) {
            return std::nullopt;
        }
        const char32_t code_point = character ? character->code_point : U'\uFFFD';
        position += character ? character->length : 1;
        if (code_point >= 0x10000) {
            wide.push_back(static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(code_point));
        }
    }
    return wide;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return utf16_units(text, false);
}

std::wstring to_wide_replacing(std::string_view text) {
    return *utf16_units(text, true);
}

std::string from_wide(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return decode_utf16le(bytes);
}

std::string windows_error_text(unsigned long error_code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    if (length == 0 || buffer == nullptr) {
        return "Windows-Fehler " + std::to_string(error_code);
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return from_wide(text);
}

}  // namespace quorvex::platform
