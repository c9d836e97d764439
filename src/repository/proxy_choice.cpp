#include "repository/proxy_choice.hpp"

#include "platform/text.hpp"

namespace quorvex {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool listed_in_no_proxy(std::string_view host, std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view entry = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        if (platform::equal_ignoring_ascii_case(host, entry)) return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            platform::equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

// '*' stands for any run of characters; letters compare without regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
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
        const std::size_t separator = list.find_first_of("; ");
        const std::string_view entry = trim(list.substr(0, separator));
        list = separator == std::string_view::npos ? std::string_view() : list.substr(separator + 1);
        if (entry.empty()) continue;
        if (entry == "<local>") {
            if (host.find('.') == std::string_view::npos) return true;
            continue;
        }
        if (wildcard_match(entry, host)) return true;
    }
    return false;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view host, const ProxySources& sources) {
    if (!trim(sources.environment_proxy).empty()) {
        if (listed_in_no_proxy(host, sources.environment_no_proxy)) return {};
        return {std::string(trim(sources.environment_proxy))};
    }
    if (!trim(sources.user_proxy).empty() && !listed_in_bypass(host, sources.user_bypass)) {
        return {std::string(trim(sources.user_proxy))};
    }
    return {};
}

}  // namespace quorvex
