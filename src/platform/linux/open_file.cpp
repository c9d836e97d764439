#include "platform/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/regular_file.hpp"

namespace quorvex::platform {

std::string system_error_text(int error_number) {
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    char buffer[256] = {};
    return strerror_r(error_number, buffer, sizeof buffer);
}

std::expected<OpenFile, std::string> OpenFile::open_for_reading(const std::filesystem::path& path) {
    auto file = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) {
        return std::unexpected(system_error_text(file.error()));
    }
    return OpenFile(file->release(), path);
}

void OpenFile::close() {
    if (m_handle >= 0) {
        // A close interrupted by a signal has still released the descriptor on Linux, so it is not retried.
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

std::expected<std::size_t, std::string> OpenFile::read(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(m_handle), buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::unexpected(system_error_text(errno));
        }
    }
}

}  // namespace quorvex::platform
