#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "catalog/records.hpp"

namespace quorvex {

// The labels that name the first content rule a catalog breaks; the envelope check puts one of them
// after "Ungültiger Katalog: ".
namespace content_label {
inline constexpr std::string_view unknown_format = "unbekanntes Format";
inline constexpr std::string_view wrong_channel = "falscher Kanal";
inline constexpr std::string_view serial_number = "laufende Nummer";
inline constexpr std::string_view app_id = "App-Kennung";
inline constexpr std::string_view description = "Beschreibung";
inline constexpr std::string_view installer_kind = "Installer-Art";
inline constexpr std::string_view detection = "Erkennungsdaten";
inline constexpr std::string_view version = "Version";
inline constexpr std::string_view minimum_version = "Pflichtversion";
inline constexpr std::string_view download_path = "Download-Pfad";
inline constexpr std::string_view checksum = "Prüfsumme";
}  // namespace content_label

// Nothing when every content rule holds for `channel`, else the label of the first rule that fails.
std::optional<std::string_view> validate_catalog(const Catalog& catalog, std::string_view channel);

// The app id rule: 2 to 40 bytes of lowercase ASCII letters, digits and '-', starting with a letter.
bool is_valid_app_id(std::string_view id);

// The program file-name rule for process names and setup file names.
bool is_valid_exe_name(std::string_view name);

// The length the UTF-8 text would have in UTF-16 code units, counted on its bytes.
std::size_t utf16_length(std::string_view text);

// True when the text holds nothing but characters with the Unicode White_Space property (or nothing).
bool is_blank(std::string_view text);

}  // namespace quorvex
