#pragma once

#include <string>
#include <string_view>

#include "framework/url.hpp"

namespace quorvex::framework {

// The scheme and host under which the asset protocol serves the front end. They belong to the engine,
// because each engine's URL parser decides which hosts a page can have; everything that compares with
// them (the own origin of the grants, the navigation filter, the asset protocol) is shared.
#if defined(_WIN32)
// WebView2 serves the page by answering requests to an https address (WebResourceRequested). Chromium
// lower-cases the host of https, so the host is written in lower case; it lies in the reserved ".invalid"
// domain, which no resolver answers, so no request for it ever leaves the machine unanswered by us.
inline constexpr std::string_view asset_scheme = "https";
inline constexpr std::string_view asset_host = "app.quorvex.invalid";
#else
// WebKitGTK serves a scheme of the program's own. The host holds capital letters on purpose: under
// http, https and the other special schemes a URL parser lower-cases the host, so those schemes can
// never name this exact host, and it lies in the reserved ".invalid" domain, which no resolver answers.
inline constexpr std::string_view asset_scheme = "quorvex";
inline constexpr std::string_view asset_host = "App.Quorvex.invalid";
#endif

// The application's own origin: the asset scheme on the asset host, with no port.
inline ParsedUrl own_origin() {
    return ParsedUrl{std::string(asset_scheme), std::string(asset_host), {}};
}

// Whether a request of the asset protocol names the own asset host; the protocol answers no other.
inline bool names_asset_host(std::string_view uri) {
    const auto parsed = parse_url(uri);
    return parsed && parsed->scheme == asset_scheme && parsed->host == asset_host;
}

// The address of an asset on the own origin, for a path without the leading "/" ("index.html").
inline std::string asset_url(std::string_view path) {
    return std::string(asset_scheme) + "://" + std::string(asset_host) + "/" + std::string(path);
}

// The origin the content security policy names for the native side's messages. Script messages do
// not travel as network requests, so nothing answers there; the page can connect nowhere else.
inline constexpr std::string_view ipc_origin = "ipc://localhost";

}  // namespace quorvex::framework
