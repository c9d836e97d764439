/*
 * Reads, checks and writes the settings file kept in the data directory. read_settings loads the
 * text through the platform layer, treats a missing file as the default Settings, hands the text
 * to parse_settings and then accepts only the channels "stable" and "beta". parse_settings walks
 * the text with the strict JSON reader, with one handler per known field. write_settings does the
 * reverse: settings_text builds the whole file and the atomic writer replaces the old one, so a
 * reader sees either the old text or the new one.
 */
#include "repository/settings.hpp"

#include <array>
#include <span>

#include "catalog/json_writer.hpp"
#include "catalog/strict_json.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "repository/atomic_file.hpp"

namespace quorvex {
namespace {

// Fills `serials` from one JSON object that maps channel names to unsigned 64-bit numbers. A value
// that is not such a number, or a broken object, fails the whole settings file.
bool read_serials(json::StrictReader& reader, std::map<std::string, std::uint64_t>& serials) {
    if (!reader.begin_object()) return false;
    std::string key;
    for (;;) {
        const auto step = reader.next_member(key);
        if (step == json::StrictReader::Step::end) return true;
        if (step == json::StrictReader::Step::fault) return false;
        std::uint64_t serial = 0;
        if (!json::read_u64(reader, serial)) return false;
        // A later entry for the same channel replaces the earlier one.
        serials.insert_or_assign(key, serial);
    }
}

}  // namespace

// Since std::map iterates in key order, the same Settings always give the same text. For example,
// channel "stable" with serials {"beta": 3} and no pending update gives four lines of fields, the
// serial on its own line indented by four spaces, and "null" for the pending update.
std::string settings_text(const Settings& settings) {
    std::string out = "{\n  \"channel\": ";
    out += json_string(settings.channel);
    out += ",\n  \"serials\": ";
    // An empty map is written as "{}" on the channel's line level instead of an opened and closed
    // block.
    if (settings.serials.empty()) {
        out += "{},\n";
    } else {
        out += "{\n";
        bool first = true;
        for (const auto& [channel, serial] : settings.serials) {
            // A comma goes before every entry but the first, so the last entry has none.
            if (!first) out += ",\n";
            first = false;
            out += "    ";
            out += json_string(channel);
            out += ": ";
            out += std::to_string(serial);
        }
        out += "\n  },\n";
    }
    out += "  \"pending_self_update\": ";
    if (settings.pending_self_update) {
        out += json_string(*settings.pending_self_update);
    } else {
        out += "null";
    }
    out += "\n}";
    return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
    // The handler's index follows this array: 0 is the channel, 1 the serials and 2 (the default
    // branch) the pending self update.
    static constexpr std::array<std::string_view, 3> fields = {"channel", "serials", "pending_self_update"};
    Settings settings;
    json::StrictReader reader(text);
    const auto present =
        json::read_record(reader, std::span<const std::string_view>(fields), 0, [&](std::size_t index) {
            switch (index) {
                case 0:
                    return reader.read_string(settings.channel);
                case 1:
                    return read_serials(reader, settings.serials);
                default:
                    return json::read_optional_string(reader, settings.pending_self_update);
            }
        });
    // A failed record or any text left after it rejects the whole file.
    if (!present || !reader.finish()) return std::nullopt;
    return settings;
}

std::expected<Settings, std::string> read_settings(const std::filesystem::path& data_dir) {
    const auto path = data_dir / settings_file_name;
    auto text = platform::read_file(path);
    if (!text) {
        // A missing file is not an error: it gives the defaults of Settings, which are channel
        // "stable", no serials and no pending update.
        if (text.error() == std::errc::no_such_file_or_directory) return Settings{};
        return std::unexpected(std::string(settings_unreadable_prefix) +
                               platform::error_code_text(text.error()));
    }
    auto settings = parse_settings(*text);
    if (!settings) {
        return std::unexpected(std::string(settings_damaged_prefix) + platform::path_to_utf8(path));
    }
    // The channel is checked here and not in parse_settings, so a well formed file with another
    // name gets its own message.
    if (settings->channel != "stable" && settings->channel != "beta") {
        return std::unexpected(std::string(settings_unknown_channel_message));
    }
    return *std::move(settings);
}

std::expected<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                                const Settings& settings) {
    if (auto written = write_file_atomic(data_dir / settings_file_name, settings_text(settings)); !written) {
        return std::unexpected(std::string(settings_not_saved_prefix) +
                               platform::error_code_text(written.error()));
    }
    return {};
}

}  // namespace quorvex
