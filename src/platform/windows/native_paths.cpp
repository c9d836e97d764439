#include "platform/paths.hpp"

namespace quorvex::platform {

bool path_is_absolute(std::string_view path) {
    return windows_path_is_absolute(path);
}

bool paths_equal(std::string_view left, std::string_view right) {
    return windows_paths_equal(left, right);
}

std::optional<std::string_view> path_parent(std::string_view path) {
    return windows_path_parent(path);
}

std::optional<std::string_view> path_file_name(std::string_view path) {
    return windows_path_file_name(path);
}

std::string path_join(std::string_view base, std::string_view name) {
    return windows_path_join(base, name);
}

}  // namespace quorvex::platform
