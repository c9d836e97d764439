/*
 * Parses a path text into a prefix kind, drive, names, root flag and component list, all held as
 * views into the caller's text. The Windows and POSIX answers come from that parse alone, without
 * touching any file system. Equality compares two parses field by field, parent and file name read
 * the last component, and joining only looks at the last character of the base. Because components
 * point into the parsed text, a parse means something only while that text lives.
 */
#include "platform/paths.hpp"

#include <cctype>
#include <vector>

namespace quorvex::platform {

namespace {

// disk is "C:", unc is \\server\share, the verbatim kinds start with \\?\, and device starts with
// \\.\.
enum class PrefixKind { none, disk, unc, verbatim, verbatim_unc, verbatim_disk, device };

struct ParsedPath {
    PrefixKind prefix = PrefixKind::none;
    char drive = 0;                // upper case; disk forms only
    std::string_view first_name;   // server, or the name of a \\?\ or \\.\ form
    std::string_view second_name;  // share
    bool has_root = false;
    // Empty and "." components are left out, so "a//./b/" and "a/b" give the same list; ".."
    // stays.
    std::vector<std::string_view> components;  // views into the parsed text

    friend bool operator==(const ParsedPath&, const ParsedPath&) = default;
};

bool is_any_separator(char character) {
    return character == '\\' || character == '/';
}

bool is_drive_letter(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

char upper_drive(char character) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
}

// The component that starts at `position`, and the position after its separator.
std::pair<std::string_view, std::size_t> next_component(std::string_view path, std::size_t position,
                                                        bool verbatim) {
    std::size_t end = position;
    while (end < path.size() && !(verbatim ? path[end] == '\\' : is_any_separator(path[end]))) {
        ++end;
    }
    // The second value skips the one separator found. At the end of the text it is the text's
    // size, which ends the caller's loop.
    return {path.substr(position, end - position), end < path.size() ? end + 1 : end};
}

void split_components(std::string_view path, std::size_t position, bool verbatim, ParsedPath& parsed) {
    while (position < path.size()) {
        const auto [component, after] = next_component(path, position, verbatim);
        if (!component.empty() && component != ".") {
            parsed.components.push_back(component);
        }
        position = after;
    }
}

ParsedPath parse_windows(std::string_view path) {
    ParsedPath parsed;
    std::size_t position = 0;
    bool verbatim = false;
    if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
        if (path.starts_with("\\\\?\\")) {
            verbatim = true;
            position = 4;
            const std::string_view rest = path.substr(position);
            if (rest.starts_with("UNC\\")) {
                parsed.prefix = PrefixKind::verbatim_unc;
                const auto [server, after_server] = next_component(path, position + 4, true);
                const auto [share, after_share] = next_component(path, after_server, true);
                parsed.first_name = server;
                parsed.second_name = share;
                position = after_share;
            } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':' &&
                       (rest.size() == 2 || rest[2] == '\\')) {
                parsed.prefix = PrefixKind::verbatim_disk;
                parsed.drive = upper_drive(rest[0]);
                // Only the drive and colon are consumed; the backslash after them is skipped as an
                // empty component.
                position += 2;
            } else {
                parsed.prefix = PrefixKind::verbatim;
                const auto [name, after] = next_component(path, position, true);
                parsed.first_name = name;
                position = after;
            }
            parsed.has_root = true;
        } else if (path.size() >= 4 && path[2] == '.' && is_any_separator(path[3])) {
            parsed.prefix = PrefixKind::device;
            const auto [name, after] = next_component(path, 4, false);
            parsed.first_name = name;
            position = after;
            parsed.has_root = true;
        } else {
            const auto [server, after_server] = next_component(path, 2, false);
            const auto [share, after_share] = next_component(path, after_server, false);
            // Without both a server and a share, as in \\server alone, the prefix stays none and
            // the position stays 0, so the text is read as rooted components.
            if (!server.empty() && !share.empty()) {
                parsed.prefix = PrefixKind::unc;
                parsed.first_name = server;
                parsed.second_name = share;
                position = after_share;
                parsed.has_root = true;
            }
        }
    } else if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        parsed.prefix = PrefixKind::disk;
        parsed.drive = upper_drive(path[0]);
        position = 2;
    }
    // A separator right after a disk prefix, or at the start, gives a root: "C:\Apps" is rooted,
    // "C:Apps" is not, and "\Apps" is rooted with no prefix.
    if (!parsed.has_root && position < path.size() && is_any_separator(path[position])) {
        parsed.has_root = true;
    }
    split_components(path, position, verbatim, parsed);
    return parsed;
}

ParsedPath parse_posix(std::string_view path) {
    ParsedPath parsed;
    parsed.has_root = path.starts_with('/');
    std::size_t position = 0;
    while (position < path.size()) {
        std::size_t end = path.find('/', position);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(position, end - position);
        if (!component.empty() && component != ".") {
            parsed.components.push_back(component);
        }
        position = end + 1;
    }
    return parsed;
}

std::optional<std::string_view> parent_of(std::string_view path, const ParsedPath& parsed) {
    if (parsed.components.empty()) {
        return std::nullopt;
    }
    // The last component is a view into `path`, so its distance from the start gives the parent
    // with its trailing separator kept: "C:\Apps\x" gives "C:\Apps\". A single relative component
    // such as "x" gives an empty text, not nothing.
    const auto offset = static_cast<std::size_t>(parsed.components.back().data() - path.data());
    return path.substr(0, offset);
}

std::optional<std::string_view> file_name_of(const ParsedPath& parsed) {
    if (parsed.components.empty() || parsed.components.back() == "..") {
        return std::nullopt;
    }
    return parsed.components.back();
}

}  // namespace

bool windows_path_is_absolute(std::string_view path) {
    const ParsedPath parsed = parse_windows(path);
    // Needs a prefix and a root together; a parse with only one of them fails.
    return parsed.prefix != PrefixKind::none && parsed.has_root;
}

bool windows_paths_equal(std::string_view left, std::string_view right) {
    // Defaulted equality compares every field, the server and share names exactly, so \\SRV\share
    // and \\srv\share differ. The drive was upper-cased while parsing, which is what makes "c:\a"
    // equal "C:\a".
    return parse_windows(left) == parse_windows(right);
}

std::optional<std::string_view> windows_path_parent(std::string_view path) {
    return parent_of(path, parse_windows(path));
}

std::optional<std::string_view> windows_path_file_name(std::string_view path) {
    return file_name_of(parse_windows(path));
}

std::string windows_path_join(std::string_view base, std::string_view name) {
    std::string joined(base);
    if (joined.empty() || !is_any_separator(joined.back())) {
        joined.push_back('\\');
    }
    joined.append(name);
    return joined;
}

bool posix_path_is_absolute(std::string_view path) {
    return path.starts_with('/');
}

bool posix_paths_equal(std::string_view left, std::string_view right) {
    return parse_posix(left) == parse_posix(right);
}

std::optional<std::string_view> posix_path_parent(std::string_view path) {
    return parent_of(path, parse_posix(path));
}

std::optional<std::string_view> posix_path_file_name(std::string_view path) {
    return file_name_of(parse_posix(path));
}

std::string posix_path_join(std::string_view base, std::string_view name) {
    std::string joined(base);
    if (joined.empty() || joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(name);
    return joined;
}

}  // namespace quorvex::platform
