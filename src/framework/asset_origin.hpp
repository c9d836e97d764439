#pragma once

#include <string>
#include <string_view>

#include "framework/url.hpp"

namespace quorvex::framework {

// The scheme and host under which the asset protocol serves the front end. The host holds capital
// letters on purpose: under http, https and the other special schemes a URL parser lower-cases the
// host, so those schemes can never name this exact host, and it lies in the reserved ".invalid"
// domain, which no resolver answers.
inline constexpr std::string_view asset_scheme = "quorvex";
inline constexpr std::string_view asset_host = "App.Quorvex.invalid";

// The application's own origin: the asset scheme on the asset host, with no port.
inline ParsedUrl own_origin() {
    return ParsedUrl{std::string(asset_scheme), std::string(asset_host), {}};
}

// Whether a request of the asset protocol names the own asset host; the protocol answers no other.
inline bool names_asset_host(std::string_view uri) {
    const auto parsed = parse_url(uri);
    return parsed && parsed->scheme == asset_scheme && parsed->host == asset_host;
}

// The origin the content security policy names for the native side's messages. Script messages do
// not travel as network requests, so nothing answers there; the page can connect nowhere else.
inline constexpr std::string_view ipc_origin = "ipc://localhost";

}  // namespace quorvex::framework
