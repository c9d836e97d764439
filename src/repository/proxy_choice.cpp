/*
 * Decides which proxy a request goes through, and takes an environment proxy text apart into its
 * parts. choose_proxy tries the environment proxy first, checked against the comma list of
 * listed_in_no_proxy. Only then does it try the user's proxy, checked against the exception list
 * of listed_in_bypass with its '*' wildcards. read_proxy_address peels the text from the front in
 * order: scheme and slashes, then anything after the authority, then credentials up to the last
 * '@', then host and port, with a default port taken from the scheme. No function keeps state;
 * each works only on its arguments.
 */
#include "repository/proxy_choice.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/text.hpp"

namespace quorvex {
namespace {

// Strips only spaces and tabs, so other whitespace such as a newline stays part of the text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool listed_in_no_proxy(std::string_view host, std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view entry = trim(list.substr(0, comma));
        // After the last comma the rest becomes empty, which ends the loop; a list without any
        // comma is a single entry.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        // A leading dot is dropped, so ".example.com" and "example.com" both cover the name itself
        // and its subdomains.
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        if (platform::equal_ignoring_ascii_case(host, entry)) return true;
        // A suffix counts only at a label boundary. For entry "example.com", host "a.example.com"
        // has '.' at index 13-11-1=1 and matches, while "badexample.com" has 'd' at index 2 and
        // does not.
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            platform::equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

// '*' stands for any run of characters; letters compare without regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // A '*' tries every split, from matching nothing up to the whole rest. So "*.corp" against
    // "a.corp" fails at skip 0 and succeeds at skip 1.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() && platform::equal_ignoring_ascii_case(pattern.substr(0, 1), text.substr(0, 1)) &&
           wildcard_match(pattern.substr(1), text.substr(1));
}

bool listed_in_bypass(std::string_view host, std::string_view list) {
    while (!list.empty()) {
        // Both ';' and space separate entries. "a.corp; b.corp" yields "a.corp", then an empty
        // entry that is skipped, then "b.corp".
        const std::size_t separator = list.find_first_of("; ");
        const std::string_view entry = trim(list.substr(0, separator));
        list = separator == std::string_view::npos ? std::string_view() : list.substr(separator + 1);
        if (entry.empty()) continue;
        if (entry == "<local>") {
            // A host with a dot is not matched by "<local>" and goes on to the remaining entries;
            // the literal text is never compared.
            if (host.find('.') == std::string_view::npos) return true;
            continue;
        }
        if (wildcard_match(entry, host)) return true;
    }
    return false;
}

std::optional<int> hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return std::nullopt;
}

// A user name or password may hold ':' or '@' only percent-encoded; a '%' without two hex digits stays.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Both hex digits must lie inside the text: "a%4" keeps its '%', while "%41" becomes
        // 4*16+1=65, the letter 'A'.
        if (text[index] == '%' && index + 2 < text.size()) {
            const auto high = hex_value(text[index + 1]);
            const auto low = hex_value(text[index + 2]);
            if (high && low) {
                decoded.push_back(static_cast<char>(*high * 16 + *low));
                index += 2;
                continue;
            }
        }
        decoded.push_back(text[index]);
    }
    return decoded;
}

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    return lowered;
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    return std::ranges::all_of(text, [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) || character == '+' || character == '-' ||
               character == '.';
    });
}

// curl's ports for a proxy whose text names none.
std::uint16_t default_proxy_port(std::string_view scheme) {
    // Any scheme but "https", "http" included, gets 1080.
    return scheme == "https" ? 443 : 1080;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view host, const ProxySources& sources) {
    // A set environment proxy decides alone: when no_proxy names the host the request goes direct,
    // and the user's settings are never consulted.
    if (!trim(sources.environment_proxy).empty()) {
        if (listed_in_no_proxy(host, sources.environment_no_proxy)) return {};
        // This is the only return that sets from_environment.
        return {std::string(trim(sources.environment_proxy)), true};
    }
    // A user proxy whose exception list names the host falls through to a direct connection.
    if (!trim(sources.user_proxy).empty() && !listed_in_bypass(host, sources.user_bypass)) {
        return {std::string(trim(sources.user_proxy))};
    }
    return {};
}

std::string unsupported_proxy_message(std::string_view scheme) {
    return "Der Proxy der Umgebung (" + std::string(scheme) +
           ") wird nicht unterstützt, nur HTTP-Proxys lassen sich verwenden.";
}

std::optional<ProxyAddress> read_proxy_address(std::string_view text) {
    text = trim(text);
    ProxyAddress address;
    address.scheme = "http";
    // As curl reads it: a scheme is what comes before the first ':' when a '/' follows that colon, and one to
    // three slashes are taken ("http:/proxy:3128" is a typo curl forgives). "http:proxy" names no scheme,
    // and a "://" inside credentials names none either.
    bool names_scheme = false;
    if (const auto colon = text.find(':'); colon != std::string_view::npos &&
                                           text.substr(colon + 1).starts_with('/') &&
                                           is_scheme(text.substr(0, colon))) {
        address.scheme = ascii_lowercase(text.substr(0, colon));
        text.remove_prefix(colon + 1);
        const std::size_t slashes = std::min(text.find_first_not_of('/'), text.size());
        if (slashes > 3) return std::nullopt;
        text.remove_prefix(slashes);
        names_scheme = true;
    }
    // Whatever follows the authority (a trailing "/", a path) says nothing about the proxy.
    text = text.substr(0, text.find_first_of("/?#"));
    // The last '@' ends the credentials, so an unencoded '@' earlier stays inside them. The first
    // ':' splits user from password; without one the password stays empty.
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = text.substr(0, at);
        const auto colon = credentials.find(':');
        address.user = percent_decoded(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            address.password = percent_decoded(credentials.substr(colon + 1));
        text.remove_prefix(at + 1);
    }
    std::optional<std::string_view> port;  // what follows the host's ':', where there is one
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address.host = std::string(text.substr(0, close + 1));
        text.remove_prefix(close + 1);
        // After the closing bracket only a ':' or the end may follow, so "[::1]x" is refused.
        if (!text.empty() && !text.starts_with(':')) return std::nullopt;
        if (!text.empty()) port = text.substr(1);
    } else {
        const auto colon = text.find(':');
        address.host = std::string(text.substr(0, colon));
        // Only the first colon splits, so "proxy:80:90" gives the port text "80:90". from_chars
        // then stops at the second colon and the address is refused.
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
    }
    if (address.host.empty() || address.host == "[]") return std::nullopt;
    // The scheme's default is set first and replaced only by a port the text names.
    address.port = default_proxy_port(address.scheme);
    // curl takes "http://proxy:" for the default port but refuses "proxy:".
    if (port && port->empty() && !names_scheme) return std::nullopt;
    if (port && !port->empty()) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        // "0", "65536" and "+80" are refused, and so is a value too large for unsigned; "3128" is
        // taken.
        if (error != std::errc() || end != port->data() + port->size() || number == 0 || number > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(number);
    }
    return address;
}

}  // namespace quorvex
