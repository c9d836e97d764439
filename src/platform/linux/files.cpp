#include "platform/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace quorvex::platform {

namespace {

bool is_existing_directory(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir's outcome, where an existing directory counts as made.
std::error_code make_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return {};
    }
    const int error = errno;
    if (error == EEXIST && is_existing_directory(path)) {
        return {};
    }
    return {error, std::system_category()};
}

}  // namespace

bool is_existing_file(std::string_view path) {
    const std::string terminated(path);
    struct stat status {};
    return ::stat(terminated.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::error_code create_private_directories(const std::filesystem::path& path) {
    std::error_code error = make_directory(path);
    if (error != std::errc::no_such_file_or_directory) {
        return error;
    }
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) {
        return error;
    }
    if (const std::error_code parent_error = create_private_directories(parent)) {
        return parent_error;
    }
    return make_directory(path);
}

}  // namespace quorvex::platform
