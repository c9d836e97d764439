/*
 * Opens a path relative to a directory descriptor, keeps the result only when fstat shows a
 * regular file, and then makes reads and writes blocking again.
 */
#include "platform/linux/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quorvex::platform {

std::expected<UniqueFd, int> open_regular_file(int directory, const char* path, int flags, mode_t mode) {
    UniqueFd file;
    // O_NONBLOCK lets the open of a named pipe return instead of waiting for a writer; an open
    // interrupted by a signal is retried.
    do {
        file.reset(::openat(directory, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    } while (!file.valid() && errno == EINTR);
    if (!file.valid()) return std::unexpected(errno);

    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(errno);
    if (S_ISDIR(status.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(status.st_mode)) return std::unexpected(EINVAL);

    // Reads and writes of the file itself wait as usual again.
    const int status_flags = ::fcntl(file.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(file.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(errno);
    }
    return file;
}

}  // namespace quorvex::platform
