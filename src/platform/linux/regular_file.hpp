#pragma once

#include <sys/types.h>

#include <expected>

#include "platform/linux/unique_fd.hpp"

namespace quorvex::platform {

// Opens a file that the launcher reads or replaces, relative to `directory` (AT_FDCWD: the working
// directory), and refuses anything but a regular file: a named pipe would block the open or the first read
// until some other process comes, and a device such as /dev/zero never ends. The open itself never blocks
// and never makes a terminal the controlling one. `flags` are open(2)'s; close-on-exec is always added.
// The errno on failure: the system's own, EISDIR for a directory, EINVAL for every other kind of file.
std::expected<UniqueFd, int> open_regular_file(int directory, const char* path, int flags, mode_t mode = 0);

}  // namespace quorvex::platform
