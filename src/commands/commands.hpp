#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/host.hpp"

// The bodies of the changing commands and of `launch_app`; each answers nothing (JSON null) or a German
// message. `overview` and `progress` live beside their records.
namespace quorvex {

inline constexpr std::string_view unknown_channel_message = "Unbekannter Kanal.";
inline constexpr std::string_view launcher_mandatory_update_message =
    "Bitte aktualisiere zuerst den Quorvex (Pflicht-Update).";
inline constexpr std::string_view offer_changed_message =
    "Das Angebot hat sich gerade geändert. Prüfe die neue Version und klicke erneut.";
inline constexpr std::string_view newer_installed_message =
    "Installiert ist eine neuere Version. Sie wird nicht zurückgestuft.";
inline constexpr std::string_view unknown_installed_message =
    "Die installierte Version ist nicht erkennbar. Zur Sicherheit wird nichts geändert.";
inline constexpr std::string_view wait_for_action_message =
    "Warte, bis die laufende Installation fertig ist.";
inline constexpr std::string_view app_mandatory_update_message =
    "Für diese App steht ein Pflicht-Update an. Installiere es zuerst.";
inline constexpr std::string_view launch_failed_message = "{} lässt sich nicht starten: {}";
inline constexpr std::string_view no_launcher_update_message =
    "Für den Quorvex wird gerade kein Update angeboten.";
inline constexpr std::string_view already_newest_message = "Du hast schon die neueste Version.";
inline constexpr std::string_view not_from_installation_message =
    "Dieses Programm läuft nicht aus seiner Installation. Installiere die neue Version von Hand.";

// How long a started self-update leaves the launcher running before it ends it.
inline constexpr std::chrono::milliseconds exit_after_update_delay{600};

std::expected<void, std::string> set_channel(AppState& state, std::string_view channel);

std::expected<void, std::string> install_app(Application& application, AppState& state, std::string_view id,
                                             std::string_view version);

std::expected<void, std::string> uninstall_app(Application& application, AppState& state,
                                               std::string_view id);

std::expected<void, std::string> launch_app(AppState& state, std::string_view id);

// On success the busy flag stays set and the process ends shortly afterwards.
std::expected<void, std::string> update_launcher(Application& application, AppState& state,
                                                 std::string_view version);

// Waits, then asks the event loop to end with 0; ends the process itself when the request cannot be
// delivered.
void exit_after_update_start(Application& application);

}  // namespace quorvex
