#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"

// The portable half of the setup hook: everything up to the one AppState, without the window. The
// window's framework calls it from its setup hook; the headless driver calls it at start.
namespace quorvex {

inline constexpr std::string_view data_dir_unresolvable_message =
    "Der Datenordner der Anwendung lässt sich nicht bestimmen.";
inline constexpr std::string_view update_done_notice = "Der Quorvex wurde auf Version {} aktualisiert.";
inline constexpr std::string_view update_not_done_notice =
    "Das Update auf Version {} wurde nicht abgeschlossen. Du nutzt weiter {}. Versuche es erneut oder "
    "installiere die neue Version von Hand.";

// What the state is built from. The defaults are the product's build-time values; the headless driver of
// test builds replaces the server and the limits.
struct AppSetupOptions {
    std::string update_server_url;
    std::string_view key_file;
    ActionLimits limits;
};

// The build-time values: the configured update server, the built-in key file and the product's limits.
AppSetupOptions default_app_setup_options();

// The user's local application data folder joined with the application identifier; not created here.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// The outcome of a pending self-update as the one-time notice, or none when no update was pending.
// Clears the mark in the settings; a failure to save goes to standard error and the notice stays.
std::optional<Notice> take_self_update_notice(const std::filesystem::path& data_dir,
                                              std::string_view running_version);

// Checks the key, removes the leftover download folders, turns a pending self-update into the notice,
// reads the administrator's policy and builds the state. `running_version` is the package version.
std::expected<std::shared_ptr<AppState>, std::string> build_app_state(const std::filesystem::path& data_dir,
                                                                      std::string_view running_version,
                                                                      const AppSetupOptions& options);

}  // namespace quorvex
