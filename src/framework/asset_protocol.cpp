#include "framework/asset_protocol.hpp"

#include <string>

#include "framework/asset_origin.hpp"

namespace quorvex::framework {

AssetAnswer answer_asset_request(std::string_view uri, std::string_view path, AssetTable assets,
                                 std::string_view content_security_policy) {
    const std::string policy(content_security_policy);
    // Only the table is served, by exact path and on the own asset host: the file system is never
    // consulted, so "../" and the like name nothing, and no other host of the scheme has content.
    const Asset* asset = names_asset_host(uri) ? find_asset(assets, path) : nullptr;
    if (asset == nullptr) {
        return {404, "Not Found", "Not Found", "text/plain", policy};
    }
    auto bytes = decode_asset(*asset);
    if (!bytes) {
        return {500, "Internal Server Error", std::move(bytes.error()), "text/plain", policy};
    }
    return {200, "OK", std::move(*bytes), content_type_for(asset->path), policy};
}

}  // namespace quorvex::framework
