/*
 * Assembles the framework's application context. It holds the build's product name, version and
 * identifier, a content security policy ending in the invoke origin, the front-end assets, the
 * decoded window icon, and one permission manifest. The grants for window "main" are resolved from
 * that manifest. Each command gets an allow and a deny permission, and the main window's
 * capability lists only the allow ones.
 */
#include "main/app_context.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "main/embedded_assets.hpp"

namespace quorvex {

namespace {

std::string permission_name(std::string_view verb, std::string_view command) {
    std::string name = std::string(verb) + "-" + std::string(command);
    // Underscores become hyphens, so verb "allow" with command "set_channel" gives
    // "allow-set-channel".
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

framework::Manifest app_manifest() {
    framework::Manifest manifest{std::string(app_manifest_key), {}};
    for (std::string_view command : app_commands) {
        manifest.permissions.push_back({permission_name("allow", command), {std::string(command)}, {}});
        manifest.permissions.push_back({permission_name("deny", command), {}, {std::string(command)}});
    }
    // Sorting by identifier puts all seven allow entries before the seven deny entries, each group
    // in command order.
    std::sort(manifest.permissions.begin(), manifest.permissions.end(),
              [](const auto& left, const auto& right) { return left.identifier < right.identifier; });
    return manifest;
}

// Window "main" may call each of the seven commands, from the application's own pages only.
framework::Capability main_window_capability() {
    framework::Capability capability{"main-window", {"main"}, {}};
    for (std::string_view command : app_commands) {
        // Each reference is the manifest key, a colon and the permission, for example
        // "__app-acl__:allow-overview".
        capability.permissions.push_back(std::string(app_manifest_key) + ":" +
                                         permission_name("allow", command));
    }
    return capability;
}

// The window icon; an icon that cannot be had leaves the windows without one.
std::optional<std::string> default_window_icon() {
    const framework::Asset* icon = framework::find_asset(embedded_icons(), "/128x128.png");
    if (icon == nullptr) {
        return std::nullopt;
    }
    auto bytes = framework::decode_asset(*icon);
    // A missing asset and one that fails to decode both give no icon rather than an error.
    return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
}

}  // namespace

framework::AppContext build_app_context(framework::AssetTable front_end) {
    framework::AppContext context;
    context.config = framework::AppConfig{
        .product_name = std::string(build_config::product_name),
        .version = std::string(build_config::version),
        .identifier = std::string(build_config::identifier),
        .content_security_policy =
            std::string(content_security_policy_prefix) + std::string(framework::ipc_origin),
    };
    context.assets = front_end;
    context.default_window_icon_png = default_window_icon();
    context.manifests = {app_manifest()};
    context.grants = framework::resolve_grants(context.manifests, {main_window_capability()});
    return context;
}

}  // namespace quorvex
