/*
 * Resolves a redirect target against the address that answered, percent-encodes bytes an address
 * cannot hold as they are, and strips fragments. resolve_reference splits both texts into an
 * optional scheme, authority, query and fragment plus a path. It merges them according to what the
 * reference carries, normalises the path with remove_dot_segments and joins the parts back with
 * their separators. A part that is present but empty keeps its separator, so "a?" stays distinct
 * from "a". No state is shared between calls.
 */
#include "repository/redirect_location.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include "platform/text.hpp"

namespace quorvex {
namespace {

// Every view points into the text given to split and is valid only while that text lives.
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// The split of RFC 3986 appendix B: every text splits, so a malformed address fails later, where it is used.
Parts split(std::string_view text) {
    Parts parts;
    // The fragment is cut first, then the query, so "a#b?c" has fragment "b?c" and no query.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    // A colon counts only when it is not first and no '/' comes before it: "./a:b" and ":x" have
    // no scheme.
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                           text.substr(0, colon).find('/') == std::string_view::npos) {
        parts.scheme = text.substr(0, colon);
        text = text.substr(colon + 1);
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        const auto slash = text.find('/');
        parts.authority = text.substr(0, slash);
        // The path keeps the slash that ended the authority; "//host" gives authority "host" and
        // an empty path.
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    const auto drop_last_segment = [&output] {
        const auto slash = output.rfind('/');
        // Erases from the last '/' inclusive, or everything when there is none.
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            // This turns a trailing "." into a trailing slash: "/a/." yields "/a/".
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            // Traced on "/a/b/../c": output grows to "/a/b", the "/../" drops "/b", and "/c" is
            // appended to give "/a/c".
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Each segment is moved together with its leading slash.
            const auto end = input.find('/', input.starts_with('/') ? 1 : 0);
            output.append(input.substr(0, end));
            input = end == std::string_view::npos ? std::string_view() : input.substr(end);
        }
    }
    return output;
}

}  // namespace

std::string resolve_reference(std::string_view base, std::string_view reference) {
    const Parts from = split(base);
    const Parts relative = split(reference);
    Parts target;
    std::string path;
    if (relative.scheme) {
        target = relative;
        path = remove_dot_segments(relative.path);
    } else {
        target.scheme = from.scheme;
        if (relative.authority) {
            target.authority = relative.authority;
            path = remove_dot_segments(relative.path);
            target.query = relative.query;
        } else {
            target.authority = from.authority;
            if (relative.path.empty()) {
                path = from.path;
                target.query = relative.query ? relative.query : from.query;
            } else {
                if (relative.path.starts_with('/')) {
                    path = remove_dot_segments(relative.path);
                } else if (from.authority && from.path.empty()) {
                    // Appended rather than `"/" + std::string(...)`, which GCC 12 takes for an overlapping
                    // copy when it optimises (a false -Wrestrict).
                    std::string rooted = "/";
                    rooted += relative.path;
                    path = remove_dot_segments(rooted);
                } else {
                    const auto slash = from.path.rfind('/');
                    const std::string_view directory =
                        slash == std::string_view::npos ? std::string_view() : from.path.substr(0, slash + 1);
                    path = remove_dot_segments(std::string(directory) + std::string(relative.path));
                }
                target.query = relative.query;
            }
        }
    }
    // The fragment always comes from the reference, so the base's fragment is never carried over.
    target.fragment = relative.fragment;

    std::string result;
    if (target.scheme) result.append(*target.scheme).append(":");
    if (target.authority) result.append("//").append(*target.authority);
    result.append(path);
    if (target.query) result.append("?").append(*target.query);
    if (target.fragment) result.append("#").append(*target.fragment);
    return result;
}

std::string encode_address(std::string_view address) {
    // Lower-case digits, as libcurl writes them, so that both systems ask a server for the very same bytes.
    std::string encoded;
    // Sized for the case in which nothing needs encoding; each encoded byte makes the result
    // longer than this.
    encoded.reserve(address.size());
    for (const char character : address) {
        const auto byte = static_cast<std::uint8_t>(character);
        // Covers the space and control bytes below it, DEL, and every byte of a non-ASCII
        // character; a '%' passes through, so "%20" is never encoded again.
        if (byte <= 0x20 || byte >= 0x7F) {
            encoded += '%' + platform::lowercase_hex(std::span(&byte, 1));
        } else {
            encoded.push_back(character);
        }
    }
    return encoded;
}

std::string_view without_fragment(std::string_view address) {
    // With no '#', find gives npos and the whole address is returned.
    return address.substr(0, address.find('#'));
}

}  // namespace quorvex
