#pragma once

#include <string_view>

#include "framework/application.hpp"

namespace quorvex::framework {

// Whether the window's webview may go to `uri`: a text that is no URL never, otherwise as the window's
// navigation filter says (every URL when it has none). Each engine asks this before a navigation and
// cancels the navigation when it is false; new windows are refused without asking.
bool is_navigation_allowed(const WindowConfig& config, std::string_view uri);

}  // namespace quorvex::framework
