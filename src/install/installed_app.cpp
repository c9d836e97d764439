#include "install/installed_app.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace quorvex {

namespace {

// Only the three string types are texts. An `exact` text is nothing where an unpaired surrogate would become
// U+FFFD.
std::optional<std::string> string_value_text(const platform::RegistryValue& value, bool exact) {
    using namespace platform::registry_type;
    if (value.type != sz && value.type != expand_sz && value.type != multi_sz) {
        return std::nullopt;
    }
    auto text = exact ? platform::decode_utf16le_exact(value.data)
                      : std::optional<std::string>(platform::decode_utf16le(value.data));
    if (!text) {
        return std::nullopt;
    }
    text->resize(platform::without_trailing_nuls(*text).size());
    if (value.type == multi_sz) {
        *text = platform::join_multi_string(*text);
    }
    return text;
}

std::optional<std::string> read_text(const platform::RegistryKey& key, std::string_view name,
                                     std::optional<std::string> (*as_text)(const platform::RegistryValue&)) {
    const auto value = key.read_value(name);
    if (!value) {
        return std::nullopt;
    }
    return as_text(*value);
}

// The extension rule: the last component's part after its last '.', where a component that begins
// with its only '.' has none.
bool has_exe_extension(std::string_view path) {
    const auto file_name = platform::path_file_name(path);
    if (!file_name) {
        return false;
    }
    const std::size_t dot = file_name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return platform::equal_ignoring_ascii_case(file_name->substr(dot + 1), "exe");
}

// The uninstaller checks, in this order: its parent folder equals the install location, it is an
// existing file, and its extension is "exe" in any case.
bool is_acceptable_uninstaller(std::string_view uninstaller, std::string_view install_location) {
    const auto parent = platform::path_parent(uninstaller);
    return parent && platform::paths_equal(*parent, install_location) &&
           platform::is_existing_file(uninstaller) && has_exe_extension(uninstaller);
}

}  // namespace

std::string_view trim_quotes(std::string_view text) {
    text = platform::trim_white_space(text);
    while (text.starts_with('"')) {
        text.remove_prefix(1);
    }
    while (text.ends_with('"')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> registry_text(const platform::RegistryValue& value) {
    return string_value_text(value, false);
}

std::optional<std::string> registry_path_text(const platform::RegistryValue& value) {
    return string_value_text(value, true);
}

std::optional<InstalledApp> read_uninstall_entry(const Detect& detect) {
    const std::string key_path = std::string(uninstall_key_path) + "\\" + detect.uninstallKey;
    // The key is closed on every way out when `key` goes.
    const auto key = platform::RegistryKey::open(platform::RegistryRoot::current_user, key_path);
    if (!key) {
        return std::nullopt;
    }
    auto display_version = read_text(*key, "DisplayVersion", &registry_text);
    if (!display_version) {
        return std::nullopt;
    }
    // A location or uninstaller that no text carries counts as missing: nothing may act on a name that is not
    // the one the entry holds.
    const auto location_text = read_text(*key, "InstallLocation", &registry_path_text);
    if (!location_text) {
        return std::nullopt;
    }
    InstalledApp app;
    app.display_version = std::move(*display_version);
    app.install_location = std::string(trim_quotes(*location_text));
    app.main_program = platform::path_join(app.install_location, detect.processName);
    if (!platform::path_is_absolute(app.install_location) || !platform::is_existing_file(app.main_program)) {
        return std::nullopt;
    }
    if (const auto uninstall_text = read_text(*key, "UninstallString", &registry_path_text)) {
        const std::string_view uninstaller = trim_quotes(*uninstall_text);
        if (is_acceptable_uninstaller(uninstaller, app.install_location)) {
            app.uninstaller = std::string(uninstaller);
        }
    }
    return app;
}

}  // namespace quorvex
