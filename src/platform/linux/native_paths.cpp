/*
 * Linux versions of the portable path functions: comparing and splitting go to the POSIX variants,
 * and conversions between UTF-8 text and filesystem paths copy the bytes unchanged, since a native
 * path here is a byte string.
 */
#include "platform/paths.hpp"

namespace quorvex::platform {

bool path_is_absolute(std::string_view path) {
    return posix_path_is_absolute(path);
}

bool paths_equal(std::string_view left, std::string_view right) {
    return posix_paths_equal(left, right);
}

std::optional<std::string_view> path_parent(std::string_view path) {
    return posix_path_parent(path);
}

std::optional<std::string_view> path_file_name(std::string_view path) {
    return posix_path_file_name(path);
}

std::string path_join(std::string_view base, std::string_view name) {
    return posix_path_join(base, name);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.native();
}

std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
    // Never returns nothing: any native byte string comes back as it stands, including bytes that
    // are not valid UTF-8.
    return path.native();
}

std::filesystem::path path_below(const std::filesystem::path& base, std::string_view name) {
    return path_from_utf8(path_join(path_to_utf8(base), name));
}

}  // namespace quorvex::platform
