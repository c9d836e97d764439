#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "platform/registry.hpp"

namespace quorvex {

// What an app's per-user uninstall entry says of it. The paths are UTF-8 texts as read.
struct InstalledApp {
    std::string display_version;
    std::string install_location;
    std::string main_program;
    std::optional<std::string> uninstaller;
};

// The key below HKEY_CURRENT_USER that holds one subkey per app, named by its `uninstallKey`.
inline constexpr std::string_view uninstall_key_path =
    R"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";

// The app's entry, or nothing when the app does not count as installed. Never fails otherwise: a
// missing or unusable uninstaller only leaves `uninstaller` empty.
std::optional<InstalledApp> read_uninstall_entry(const Detect& detect);

// The text with White_Space removed at both ends, then every quotation mark at the start and every
// one at the end; white space is not removed a second time.
std::string_view trim_quotes(std::string_view text);

// A registry value as text: only the three string types count, anything else is nothing. UTF-16
// decoded, trailing NULs removed, the separators of a multi-string turned into line feeds.
std::optional<std::string> registry_text(const platform::RegistryValue& value);

// A registry value as a path text: as registry_text, but nothing when the value holds an unpaired surrogate.
// With U+FFFD in its place the text would name another file, which a real name can hold.
std::optional<std::string> registry_path_text(const platform::RegistryValue& value);

}  // namespace quorvex
