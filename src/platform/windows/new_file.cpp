/*
 * Creates a file that must not exist yet and writes bytes to it through a Win32 handle stored as
 * an integer, with 0 meaning none. create opens the file, write loops until every byte has gone
 * out, and close gives up the handle and reports the CloseHandle result. Move construction, move
 * assignment and the destructor hand handles on or to UniqueHandle without reporting. After a move
 * or a close the object holds 0, so write and close then report an invalid handle.
 */
#include "platform/new_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/open_file.hpp"
#include "platform/windows/unique_handle.hpp"

namespace quorvex::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string last_error_text() {
    return system_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace

std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
    // Others may read, write and delete it while it is open, as on Linux; the handle is not inherited.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the path already exists, so an existing file is never overwritten.
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return NewFile(reinterpret_cast<std::intptr_t>(file));
}

// Leaves other holding 0, the value that write and close treat as no handle.
NewFile::NewFile(NewFile&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The previous handle goes to a UniqueHandle that lives only for this block, after this
        // object has taken other's handle and other has been set to 0.
        UniqueHandle old(as_handle(std::exchange(m_handle, std::exchange(other.m_handle, 0))));
    }
    return *this;
}

NewFile::~NewFile() {
    UniqueHandle owned(as_handle(m_handle));
}

std::expected<void, std::string> NewFile::write(std::string_view bytes) {
    if (m_handle == 0) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    while (!bytes.empty()) {
        // Each WriteFile call takes at most 1 GiB, which fits a DWORD. A 3 GiB write takes three
        // calls, or more if some calls come back short.
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(m_handle), bytes.data(), wanted, &written, nullptr)) {
            return std::unexpected(last_error_text());
        }
        // A successful call that wrote nothing would otherwise loop forever.
        if (written == 0) return std::unexpected(system_error_text(ERROR_WRITE_FAULT));
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> NewFile::close() {
    const HANDLE file = as_handle(std::exchange(m_handle, 0));
    // m_handle is set to 0 before CloseHandle. A failed close therefore still leaves the object
    // empty, and a second close reports an invalid handle.
    if (file == nullptr) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    if (!::CloseHandle(file)) return std::unexpected(last_error_text());
    return {};
}

}  // namespace quorvex::platform
