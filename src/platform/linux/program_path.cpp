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
    auto path = read_link("/proc/self/exe");
    if (!path) {
        return path;
    }
    // When the program's file has been replaced or removed while it runs (as an update does), the
    // system adds this suffix to the path it started from. Windows keeps naming that path, so the
    // suffix goes, unless the path as it reads is still this very program: then the name itself ends so.
    constexpr std::string_view deleted_suffix = " (deleted)";
    const std::string text = path->string();
    if (!text.ends_with(deleted_suffix)) {
        return path;
    }
    struct stat running = {};
    struct stat named = {};
    if (::stat("/proc/self/exe", &running) == 0 && ::stat(text.c_str(), &named) == 0 &&
        running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
        return path;
    }
    return std::filesystem::path(text.substr(0, text.size() - deleted_suffix.size()));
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

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quorvex::platform
