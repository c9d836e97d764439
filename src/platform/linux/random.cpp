/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked for or
 * be interrupted by a signal; any other failure aborts the process.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorvex::platform {

void fill_random_bytes(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t count = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A partly filled buffer is never returned.
            std::fputs("quorvex: the system's random number generator failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(count);
    }
}

}  // namespace quorvex::platform
