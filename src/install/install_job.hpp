#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"

namespace quorvex {

inline constexpr std::string_view installer_open_failed_message = "Der Installer lässt sich nicht öffnen: {}";
inline constexpr std::string_view installer_unreadable_message = "Der Installer ist nicht lesbar: {}";
inline constexpr std::string_view installer_checksum_message =
    "Die Prüfsumme des Installers stimmt nicht. Er wird nicht ausgeführt.";
inline constexpr std::string_view setup_error_message = "Das Setup meldet einen Fehler ({}).";
inline constexpr std::string_view setup_not_responding_message =
    "Das Setup reagiert nicht. Prüfe, ob ein Fenster auf dich wartet.";
inline constexpr std::string_view close_program_message =
    "Bitte schließe {} zuerst. Es wird nie ungefragt beendet.";
inline constexpr std::string_view setup_start_failed_message = "Das Setup lässt sich nicht starten: {}";
inline constexpr std::string_view new_version_missing_message =
    "Das Setup ist beendet, aber die neue Version wurde nicht gefunden.";

// The silent-setup argument that every app setup and uninstaller is started with.
inline constexpr std::string_view silent_argument = "/S";

// The message with `value` in place of its "{}".
std::string fill_message(std::string_view message, std::string_view value);

// How long a setup may run and how often it is looked at. The defaults are the product's; tests shorten them.
struct SetupTimings {
    std::chrono::milliseconds poll_interval{250};
    std::chrono::milliseconds limit{600'000};
};

// The work of one installation; the job owns all of it.
struct InstallJob {
    App app;
    std::filesystem::path installer;
    std::filesystem::path download_dir;
};

// Reads the whole file once and checks its size, then its SHA-256 digest, against the catalog. On success the
// file is returned still open, so that what was checked is what gets run; the caller closes it.
std::expected<platform::OpenFile, std::string> verify_installer(const std::filesystem::path& installer,
                                                                const Download& download);

// "Das Setup meldet einen Fehler ({})." with the exit code as a signed 32-bit number: a Windows status such
// as 0xC0000005 reads -1073741819.
std::string setup_exit_code_message(std::int32_t exit_code);

// Waits for a started setup or uninstaller and releases it. A setup still running after the limit is left to
// run on its own; it is never ended.
std::expected<void, std::string> wait_for_setup(platform::ChildProcess child,
                                                const SetupTimings& timings = {});

// Verifies the downloaded setup, refuses while the app's program runs, runs the setup silently, confirms the
// offered version from the uninstall entry, and always removes the download directory at the end.
std::expected<void, std::string> run_install_job(InstallJob job, const SetupTimings& timings = {});

}  // namespace quorvex
