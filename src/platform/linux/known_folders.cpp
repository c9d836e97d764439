#include "platform/known_folders.hpp"

#include <cstdlib>

namespace quorvex::platform {

namespace {

// The XDG rule: the variable when it holds an absolute path (relative ones are to be ignored), else
// the fallback below the home folder.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / below_home;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace quorvex::platform
