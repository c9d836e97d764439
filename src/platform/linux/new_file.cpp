/*
 * NewFile owns the descriptor of a file it created itself: create refuses a path that already
 * exists, write pushes all of the bytes through, and close gives the descriptor up and reports
 * close's error. Moves and the destructor pass any descriptor still held to a UniqueFd; -1 marks
 * an empty object.
 */
#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/unique_fd.hpp"
#include "platform/open_file.hpp"

namespace quorvex::platform {

std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
    // Readable and writable by the user only; whoever runs it adds the execute bit through its own open file.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected(system_error_text(errno));
    return NewFile(descriptor);
}

NewFile::NewFile(NewFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        UniqueFd old(static_cast<int>(std::exchange(m_handle, std::exchange(other.m_handle, -1))));
    }
    return *this;
}

NewFile::~NewFile() {
    UniqueFd owned(static_cast<int>(m_handle));
}

std::expected<void, std::string> NewFile::write(std::string_view bytes) {
    if (m_handle < 0) return std::unexpected(system_error_text(EBADF));
    if (const int error = write_all(static_cast<int>(m_handle), bytes); error != 0) {
        return std::unexpected(system_error_text(error));
    }
    return {};
}

std::expected<void, std::string> NewFile::close() {
    // The handle is cleared before closing, so a second close reports EBADF instead of closing a
    // descriptor number that may have been reused.
    const int descriptor = static_cast<int>(std::exchange(m_handle, -1));
    if (descriptor < 0) return std::unexpected(system_error_text(EBADF));
    if (::close(descriptor) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

}  // namespace quorvex::platform
