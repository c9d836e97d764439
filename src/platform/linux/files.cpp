#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/linux/regular_file.hpp"
#include "platform/linux/unique_fd.hpp"

namespace quorvex::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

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
    // The system would see only the part before a NUL, which names another file.
    if (path.find('\0') != std::string_view::npos) {
        return false;
    }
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

std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view contents) {
    // Never through a link, which could send the contents anywhere; and truncated only once it is known to be
    // a regular file of its own.
    auto opened = open_regular_file(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (!opened) return {opened.error(), std::generic_category()};
    UniqueFd file = std::move(*opened);
    while (::ftruncate(file.get(), 0) != 0) {
        if (errno != EINTR) return last_error();
    }
    if (const int error = write_all(file.get(), contents); error != 0) {
        return {error, std::generic_category()};
    }
    while (::fsync(file.get()) != 0) {
        if (errno != EINTR) return last_error();
    }
    // A failed close can be the first report of a failed write.
    if (::close(file.release()) != 0) return last_error();
    return {};
}

std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return last_error();
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
    const auto file = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) return std::unexpected(std::error_code(file.error(), std::generic_category()));
    auto contents = read_all(file->get(), limit);
    if (!contents) return std::unexpected(std::error_code(contents.error(), std::generic_category()));
    return std::move(*contents);
}

std::string error_code_text(const std::error_code& error) {
    return error.message();
}

}  // namespace quorvex::platform
