#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr std::string_view settings_file_name = "settings.json";

inline constexpr std::string_view settings_unreadable_prefix = "Die Einstellungen sind nicht lesbar: ";
inline constexpr std::string_view settings_damaged_prefix = "Die Einstellungen sind beschädigt: ";
inline constexpr std::string_view settings_unknown_channel_message =
    "Die Einstellungen nennen einen unbekannten Kanal.";
inline constexpr std::string_view settings_not_saved_prefix = "Einstellungen nicht gespeichert: ";

// The contents of "settings.json". Not held between uses: every user reads, changes and writes it whole.
struct Settings {
    std::string channel = "stable";
    // Last accepted catalog serial per channel name; ordered by the keys' UTF-8 bytes.
    std::map<std::string, std::uint64_t> serials;
    std::optional<std::string> pending_self_update;

    bool operator==(const Settings&) const = default;
};

// The defaults when the file is missing; a German sentence for every other failure.
std::expected<Settings, std::string> read_settings(const std::filesystem::path& data_dir);

// Replaces "settings.json" atomically with the written form of `settings`.
std::expected<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                                const Settings& settings);

// The exact text write_settings stores (two-space indentation, no final line feed).
std::string settings_text(const Settings& settings);

// The record in `text`, or nothing when the text is not an acceptable settings file. The channel
// name is not checked here.
std::optional<Settings> parse_settings(std::string_view text);

}  // namespace quorvex
