#pragma once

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
};

// The environment comes first, as curl has it: a proxy there, unless `no_proxy` names the host (a
// comma-separated list of host names that also cover their subdomains; "*" covers all). Otherwise the user's
// proxy, unless the exception list names the host (entries separated by ';', '*' as a wildcard, "<local>"
// for names without a dot).
ProxyChoice choose_proxy(std::string_view host, const ProxySources& sources);

}  // namespace quorvex
