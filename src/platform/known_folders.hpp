#pragma once

#include <filesystem>
#include <optional>

// The user's application data folders (on Linux the XDG base directories). Nothing when the system
// cannot name the folder.
namespace quorvex::platform {

// Local application data (Linux: $XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> local_app_data_folder();

// Roaming application data (Linux: $XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> roaming_app_data_folder();

}  // namespace quorvex::platform
