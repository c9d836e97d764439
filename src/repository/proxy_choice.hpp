#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which proxy a request uses where the HTTP stack does not decide it itself (WinHTTP reads neither the
// environment nor, for a named session, the user's Internet settings).
namespace quorvex {

struct ProxySources {
    std::string environment_proxy{};  // https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY, the first one set
    std::string environment_no_proxy{};  // no_proxy or NO_PROXY
    std::string user_proxy{};            // the user's Windows Internet settings (ProxyEnable, ProxyServer)
    std::string user_bypass{};           // and their exception list (ProxyOverride)
};

struct ProxyChoice {
    std::string server{};  // empty: connect directly
    // Whether `server` is the environment's text (an address as curl reads it) rather than the user's
    // Internet settings (a server list in the system's own form).
    bool from_environment = false;
};

// The environment comes first, as curl has it: a proxy there, unless `no_proxy` names the host (a
// comma-separated list of host names that also cover their subdomains; "*" covers all). Otherwise the user's
// proxy, unless the exception list names the host (entries separated by ';', '*' as a wildcard, "<local>"
// for names without a dot).
ProxyChoice choose_proxy(std::string_view host, const ProxySources& sources);

// Why a proxy of the environment cannot be used where the HTTP stack knows only plain HTTP proxies. Neither
// text holds anything of the proxy but its scheme: a proxy address may carry a password.
inline constexpr std::string_view proxy_not_an_address_message =
    "Der Proxy der Umgebung ist keine gültige Adresse.";
std::string unsupported_proxy_message(std::string_view scheme);

// A proxy of the environment taken apart as curl reads it: "[scheme://][user[:password]@]host[:port][/...]",
// where one to three slashes may follow the scheme's colon.
struct ProxyAddress {
    std::string scheme{};    // in lower case; "http" where the text names none
    std::string host{};      // as written; an IPv6 address keeps its brackets
    std::uint16_t port = 0;  // where the text names none, curl's default for the scheme
    std::string user{};      // percent-decoded
    std::string password{};  // percent-decoded
};

// The parts of a proxy text, or nothing where it is no address (no host, a port that is not a number
// from 1 to 65535, an empty port without a scheme, more slashes after the scheme, an unclosed bracket).
std::optional<ProxyAddress> read_proxy_address(std::string_view text);

}  // namespace quorvex
