#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "install/install_job.hpp"

namespace quorvex {

inline constexpr std::string_view app_not_installed_message = "Die App ist nicht installiert.";
inline constexpr std::string_view uninstall_in_settings_message =
    "Bitte deinstalliere die App über die Windows-Einstellungen.";
inline constexpr std::string_view uninstall_start_failed_message = "Die Deinstallation startet nicht: {}";
inline constexpr std::string_view uninstall_incomplete_message =
    "Die Deinstallation wurde nicht abgeschlossen.";

// The uninstaller's own run is bounded like a setup's; afterwards the entry must be gone within
// `entry_limit`, looked at every `entry_poll_interval`. The defaults are the product's; tests shorten them.
struct UninstallTimings {
    SetupTimings setup;
    std::chrono::milliseconds entry_poll_interval{500};
    std::chrono::milliseconds entry_limit{90'000};
};

// The work of one uninstallation; the job owns it.
struct UninstallJob {
    App app;
};

// Runs the uninstaller that the app registered, silently, and succeeds only once its uninstall entry no
// longer counts. The launcher deletes nothing itself.
std::expected<void, std::string> run_uninstall_job(UninstallJob job, const UninstallTimings& timings = {});

}  // namespace quorvex
