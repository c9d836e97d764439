/*
 * Reads catalog payload text into a Catalog. It descends from the top record into the app list,
 * then each app's detect and release records, then each release's download record, with one parse
 * function per record type. Each function passes read_whole_record a field-name table and a lambda
 * that maps a field index to the reader call for that field, so each table's order must match its
 * switch cases. All levels share one StrictReader, and the first false from any level unwinds to
 * parse_catalog, which then gives nothing.
 */
#include "catalog/catalog_reader.hpp"

#include <array>

#include "catalog/strict_json.hpp"

namespace quorvex {

namespace {

using json::StrictReader;

// The position of each name is the index the lambdas below receive and its element position in
// array form.
constexpr std::array<std::string_view, 3> download_fields{"path", "size", "sha256"};
constexpr std::array<std::string_view, 5> release_fields{"version", "notes", "publishedAt", "minimumVersion",
                                                         "file"};
constexpr std::array<std::string_view, 2> detect_fields{"uninstallKey", "processName"};
constexpr std::array<std::string_view, 6> app_fields{"id",        "name",   "description",
                                                     "installer", "detect", "release"};
constexpr std::array<std::string_view, 4> catalog_fields{"schema", "channel", "serial", "apps"};

// Only minimumVersion may be missing (it then means no minimum).
constexpr std::uint32_t minimum_version_bit = 1u << 3;

// Every field is required; size takes any unsigned 64-bit integer here, and its range is judged
// later by the content rules.
bool parse_download(StrictReader& reader, Download& download) {
    return json::read_whole_record(reader, download_fields, 0, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(download.path);
            case 1:
                return json::read_u64(reader, download.size);
            default:
                return reader.read_string(download.sha256);
        }
    });
}

bool parse_release(StrictReader& reader, Release& release) {
    // The optional bit excuses a missing minimumVersion only in object form; array form needs all
    // five elements, so the fourth must be a string or null.
    return json::read_whole_record(reader, release_fields, minimum_version_bit, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(release.version);
            case 1:
                return reader.read_string(release.notes);
            case 2:
                return reader.read_string(release.publishedAt);
            case 3:
                // A null empties minimumVersion; an absent key leaves the empty value a fresh
                // Release starts with.
                return json::read_optional_string(reader, release.minimumVersion);
            default:
                return parse_download(reader, release.file);
        }
    });
}

bool parse_detect(StrictReader& reader, Detect& detect) {
    return json::read_whole_record(reader, detect_fields, 0, [&](std::size_t field) {
        return field == 0 ? reader.read_string(detect.uninstallKey) : reader.read_string(detect.processName);
    });
}

bool parse_app(StrictReader& reader, App& app) {
    return json::read_whole_record(reader, app_fields, 0, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(app.id);
            case 1:
                return reader.read_string(app.name);
            case 2:
                return reader.read_string(app.description);
            case 3:
                return reader.read_string(app.installer);
            case 4:
                return parse_detect(reader, app.detect);
            default:
                return parse_release(reader, app.release);
        }
    });
}

// The app list has no object form: anything but an array fails.
bool parse_app_list(StrictReader& reader, std::vector<App>& apps) {
    if (reader.peek() != StrictReader::Kind::array || !reader.begin_array()) return false;
    for (;;) {
        switch (reader.next_element()) {
            case StrictReader::Step::end:
                return true;
            case StrictReader::Step::fault:
                return false;
            case StrictReader::Step::item:
                // The App is appended before it is read, so a failed read leaves it half filled,
                // but the whole parse then fails and the Catalog is dropped.
                if (!parse_app(reader, apps.emplace_back())) return false;
        }
    }
}

}  // namespace

std::optional<Catalog> parse_catalog(std::string_view payload) {
    StrictReader reader(payload);
    Catalog catalog;
    const bool read = json::read_whole_record(reader, catalog_fields, 0, [&](std::size_t field) {
        switch (field) {
            case 0:
                return json::read_u32(reader, catalog.schema);
            case 1:
                return reader.read_string(catalog.channel);
            case 2:
                return json::read_u64(reader, catalog.serial);
            default:
                return parse_app_list(reader, catalog.apps);
        }
    });
    // finish refuses anything but white space after the top-level record, so trailing bytes give
    // nothing even when the record itself was whole.
    if (!read || !reader.finish()) return std::nullopt;
    return catalog;
}

}  // namespace quorvex
