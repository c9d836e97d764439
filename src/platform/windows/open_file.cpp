#include "platform/open_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

std::string system_error_text(int error_number) {
    return windows_error_text(static_cast<unsigned long>(error_number));
}

std::expected<OpenFile, std::string> OpenFile::open_for_reading(const std::filesystem::path& path) {
    // Others may read (and so run) the file while it is open, but not write, rename or delete it. The
    // handle is not inheritable, so no child keeps it open behind the launcher's back.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
    }
    // A pipe, a console or a device would never end or could block a reader forever.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(system_error_text(ERROR_INVALID_FUNCTION));
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(file.release()), path);
}

void OpenFile::close() {
    if (m_handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}

std::expected<std::size_t, std::string> OpenFile::read(std::span<std::byte> buffer) {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD count = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer.data(), wanted, &count, nullptr)) {
        return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
    }
    return static_cast<std::size_t>(count);
}

}  // namespace quorvex::platform
