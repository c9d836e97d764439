#pragma once

#include <string_view>

#include "framework/application.hpp"

namespace quorvex {

// Only the page's own origin, and no inline code or style: the page reaches the native side through
// the invoke bridge alone.
inline constexpr std::string_view content_security_policy_prefix =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src ipc: ";

inline constexpr std::string_view app_manifest_key = "__app-acl__";

// The seven commands the page may call, in the order of the manifest (by name).
inline constexpr std::string_view app_commands[] = {
    "install_app", "launch_app", "overview", "progress", "set_channel", "uninstall_app", "update_launcher"};

// Configuration, front end, window icon and the permission tables. Cannot fail.
framework::AppContext build_app_context(framework::AssetTable front_end);

}  // namespace quorvex
