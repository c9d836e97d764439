#include "framework/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvex::framework {

const Asset* find_asset(AssetTable table, std::string_view path) {
    const auto found =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const Asset& asset, std::string_view key) { return asset.path < key; });
    return found != table.end() && found->path == path ? &*found : nullptr;
}

// Bare media types: the webview takes the whole text as the type, so a parameter would make a
// script or style sheet unrecognised (and refused, as nothing is sniffed). The page declares UTF-8.
std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace quorvex::framework
