#include "platform/program_path.hpp"

#include <windows.h>

#include <string>

#include "platform/open_file.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"

namespace quorvex::platform {

namespace {

std::string last_error_text() {
    return system_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
    // The call cuts the path to the buffer without saying so except by filling it: grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected(last_error_text());
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<std::filesystem::path, std::string> canonical_file_path(const std::filesystem::path& path) {
    // Without backup semantics a directory does not open, which is what a file path must not name.
    const UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::unexpected(last_error_text());
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(system_error_text(ERROR_DIRECTORY));
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::unexpected(last_error_text());
        }
        // A result that does not fit reports the size it needs, terminator included.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(length);
    }
}

std::vector<std::string> program_arguments(int, char**) {
    return own_command_line_arguments();
}

}  // namespace quorvex::platform
