#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "commands/busy_guard.hpp"
#include "repository/http_client.hpp"

namespace quorvex {

inline constexpr std::string_view installer_unreachable_message = "Der Installer ist nicht erreichbar.";
inline constexpr std::string_view installer_unavailable_message =
    "Der Installer ist nicht verfügbar (Fehler {}).";
inline constexpr std::string_view save_failed_message = "Speichern fehlgeschlagen: {}";
inline constexpr std::string_view installer_broke_off_message = "Das Laden des Installers brach ab.";
inline constexpr std::string_view installer_too_large_message =
    "Der Installer ist größer als angegeben. Abgebrochen.";

// Streams the installer at `server` + "/" + `file.path` into a new file in `dir` named by the path's last
// piece, reporting "download" and the bytes written after every piece. The body must be exactly `file.size`
// long; more is never written. Returns the file's path; on failure the partial file stays for the caller
// to remove with `dir`.
std::expected<std::filesystem::path, std::string> download_installer(std::string_view server,
                                                                     const Download& file,
                                                                     const std::filesystem::path& dir,
                                                                     const ProgressReport& report,
                                                                     const HttpClientSettings& http = {});

}  // namespace quorvex
