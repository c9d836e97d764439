/*
 * Checks a parsed catalog against the content rules and names the first rule it breaks.
 * validate_catalog checks the catalog-level fields first, then passes each app in order to
 * validate_app. validate_app tests the fields in a fixed order and returns at the first failure,
 * so a catalog that breaks several rules reports only the earliest. Byte limits use size(), while
 * name, description and notes are measured in UTF-16 code units.
 */
#include "catalog/content_rules.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "catalog/version.hpp"
#include "platform/text.hpp"

namespace quorvex {
namespace {

// Limits are in bytes, except those named units, which count UTF-16 code units as given by
// utf16_length.
constexpr std::size_t min_id_length = 2;
constexpr std::size_t max_id_length = 40;
constexpr std::size_t max_name_units = 60;
constexpr std::size_t max_description_units = 300;
constexpr std::size_t max_uninstall_key_length = 80;
constexpr std::size_t max_notes_units = 4'000;
constexpr std::size_t max_published_at_length = 40;
// 2^31 bytes (2147483648); a download must hold from 1 byte up to this.
constexpr std::uint64_t max_download_size = std::uint64_t{1} << 31;
constexpr std::size_t sha256_hex_length = 64;
constexpr std::size_t min_exe_name_length = 5;
constexpr std::size_t max_exe_name_length = 125;

constexpr std::string_view accepted_installer = "nsis-per-user";
constexpr std::string_view exe_suffix = ".exe";

bool is_lower_letter(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper_letter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter_or_digit(char c) {
    return is_lower_letter(c) || is_upper_letter(c) || is_digit(c);
}

// A length cap plus a non-blank rule: empty text, or text of white space only, fails even under
// the cap.
bool is_valid_text(std::string_view text, std::size_t max_units) {
    return utf16_length(text) <= max_units && !is_blank(text);
}

// 1 to 80 bytes of ASCII letters, digits, space, '-', '.' and '_'; any byte at or above 0x80
// fails.
bool is_valid_uninstall_key(std::string_view key) {
    if (key.empty() || key.size() > max_uninstall_key_length) return false;
    for (const char c : key) {
        if (!is_letter_or_digit(c) && c != ' ' && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

bool is_valid_download_path(const App& app) {
    const std::string_view path = app.release.file.path;
    const std::size_t last_slash = path.rfind('/');
    const std::string_view file_name =
        last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
    if (!is_valid_exe_name(file_name)) return false;
    std::string expected = "files/";
    expected.append(app.id).append("/").append(app.release.version).append("/").append(file_name);
    return path == expected;
}

// Only lowercase hex digits are accepted, so an uppercase digest of the right length fails.
bool is_valid_sha256(std::string_view digest) {
    if (digest.size() != sha256_hex_length) return false;
    for (const char c : digest) {
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

// seen_ids spans every app of one catalog; a repeated id fails insert and gets the same label as a
// malformed one.
std::optional<std::string_view> validate_app(const App& app, std::unordered_set<std::string_view>& seen_ids) {
    if (!is_valid_app_id(app.id) || !seen_ids.insert(app.id).second) return content_label::app_id;
    if (!is_valid_text(app.name, max_name_units)) return content_label::description;
    if (!is_valid_text(app.description, max_description_units)) return content_label::description;
    if (app.installer != accepted_installer) return content_label::installer_kind;
    if (!is_valid_uninstall_key(app.detect.uninstallKey)) return content_label::detection;
    if (!is_valid_exe_name(app.detect.processName)) return content_label::detection;

    const Release& release = app.release;
    const std::optional<Version> version = parse_version(release.version);
    if (!version) return content_label::version;
    if (!is_valid_text(release.notes, max_notes_units)) return content_label::version;
    if (release.publishedAt.size() > max_published_at_length) return content_label::version;
    // When present, minimumVersion must parse and must not compare above the release version.
    if (release.minimumVersion) {
        const std::optional<Version> minimum = parse_version(*release.minimumVersion);
        if (!minimum || *minimum > *version) return content_label::minimum_version;
    }
    if (!is_valid_download_path(app)) return content_label::download_path;
    // The size range is reported under the checksum label, as is the digest check after it.
    if (release.file.size < 1 || release.file.size > max_download_size) return content_label::checksum;
    if (!is_valid_sha256(release.file.sha256)) return content_label::checksum;
    return std::nullopt;
}

}  // namespace

// Counts lead bytes only. Bytes below 0x80 count 1, bytes 0xC0 to 0xEF start a 2- or 3-byte
// sequence and count 1, and bytes from 0xF0 start a 4-byte sequence and count 2, a surrogate pair.
// Continuation bytes count 0. Example: C3 A9 gives 1, and F0 plus three continuation bytes gives
// 2.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            units += 1;
        } else if (byte >= 0xF0) {
            units += 2;
        } else if (byte >= 0xC0) {
            units += 1;
        }
    }
    return units;
}

bool is_blank(std::string_view text) {
    return platform::trim_white_space(text).empty();
}

bool is_valid_app_id(std::string_view id) {
    // The first byte must be a lowercase letter, so "9a" fails although digits may follow.
    if (id.size() < min_id_length || id.size() > max_id_length || !is_lower_letter(id.front())) return false;
    for (const char c : id) {
        if (!is_lower_letter(c) && !is_digit(c) && c != '-') return false;
    }
    return true;
}

bool is_valid_exe_name(std::string_view name) {
    if (name.size() < min_exe_name_length || name.size() > max_exe_name_length) return false;
    // With the 5-byte minimum and the ".exe" suffix, at least one character precedes the suffix;
    // "a.exe" is the shortest name that passes.
    if (!name.ends_with(exe_suffix) || !is_letter_or_digit(name.front())) return false;
    for (const char c : name) {
        if (!is_letter_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::optional<std::string_view> validate_catalog(const Catalog& catalog, std::string_view channel) {
    // Schema must be exactly 1, the channel must match byte for byte and the serial must not be 0;
    // only then are the apps checked.
    if (catalog.schema != 1) return content_label::unknown_format;
    if (catalog.channel != channel) return content_label::wrong_channel;
    if (catalog.serial == 0) return content_label::serial_number;
    // Ids live as long as the catalog, which outlives the check.
    std::unordered_set<std::string_view> seen_ids;
    seen_ids.reserve(catalog.apps.size());
    for (const App& app : catalog.apps) {
        if (auto label = validate_app(app, seen_ids)) return label;
    }
    return std::nullopt;
}

}  // namespace quorvex
