#include "platform/program_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/linux/unique_fd.hpp"
#include "platform/open_file.hpp"

namespace quorvex::platform {

namespace {

// The target of a link in /proc, read whole whatever its length.
std::expected<std::filesystem::path, std::string> read_link(const std::string& link) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::unexpected(system_error_text(errno));
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
    return read_link("/proc/self/exe");
}

std::expected<std::filesystem::path, std::string> canonical_file_path(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!file.valid()) {
        return std::unexpected(system_error_text(errno));
    }
    struct stat status = {};
    if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return std::unexpected(system_error_text(EISDIR));
    }
    return read_link("/proc/self/fd/" + std::to_string(file.get()));
}

}  // namespace quorvex::platform
