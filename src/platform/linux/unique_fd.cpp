/*
 * Loops over the raw read and write calls until a whole transfer is done, retrying after EINTR and
 * returning errno on any other failure.
 */
#include "platform/linux/unique_fd.hpp"

#include <algorithm>
#include <cerrno>

namespace quorvex::platform {

std::expected<std::string, int> read_all(int descriptor, std::size_t limit) {
    std::string contents;
    char buffer[16384];
    while (contents.size() < limit) {
        // Each read asks for at most the buffer size and never goes past `limit`. With limit 20000
        // the reads ask for 16384, then 3616; a limit of 0 reads nothing and returns an empty
        // text.
        const ssize_t count = ::read(descriptor, buffer, std::min(sizeof buffer, limit - contents.size()));
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (count == 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

int write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that stores nothing would otherwise be repeated for ever.
        if (count == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

}  // namespace quorvex::platform
