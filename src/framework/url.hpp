#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::framework {

// The parts of an absolute URL that origins are made of. `host` is empty for URLs without an
// authority ("about:blank", "data:…", "file:///…"); `port` is empty when the URL names none.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
};

// Splits a URL as the webview reports it (already normalised by its URL parser). Nothing when
// the text has no scheme.
std::optional<ParsedUrl> parse_url(std::string_view url);

// Scheme, host and port all equal: the rule by which a page counts as the application's own.
bool same_origin(const ParsedUrl& left, const ParsedUrl& right);

}  // namespace quorvex::framework
