/*
 * Splits a URL into scheme, host and port by plain text scanning, with no case folding or
 * decoding, so origins compare exactly as written.
 */
#include "framework/url.hpp"

#include <algorithm>
#include <cctype>

namespace quorvex::framework {

namespace {

bool is_scheme_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
    // The scheme must start with a letter and contain only scheme characters: "1x:" and ":x" give
    // nothing.
    const std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::isalpha(static_cast<unsigned char>(url.front())) ||
        !std::all_of(url.begin(), url.begin() + colon, is_scheme_character)) {
        return std::nullopt;
    }
    ParsedUrl parsed;
    parsed.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    // Without "//" there is no authority: "about:blank" yields an empty host and no port.
    if (!rest.starts_with("//")) {
        return parsed;
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Anything up to the last '@' is user information and is dropped.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        // An IPv6 literal keeps its brackets; a port may follow the closing one.
        const std::size_t close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else if (const std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
    }
    // For "[::1]:80" the host is "[::1]" and the port is "80".
    if (host.size() < authority.size() && authority[host.size()] == ':') {
        parsed.port = std::string(authority.substr(host.size() + 1));
    }
    parsed.host = std::string(host);
    return parsed;
}

bool same_origin(const ParsedUrl& left, const ParsedUrl& right) {
    // Ports are compared as text, so an omitted default port differs from an explicit one.
    return left.scheme == right.scheme && left.host == right.host && left.port == right.port;
}

}  // namespace quorvex::framework
