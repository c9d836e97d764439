/*
 * Allows a navigation only when the URI parses and any filter of the window accepts it.
 */
#include "framework/navigation.hpp"

namespace quorvex::framework {

bool is_navigation_allowed(const WindowConfig& config, std::string_view uri) {
    const auto parsed = parse_url(uri);
    return parsed && (!config.navigation_filter || config.navigation_filter(*parsed));
}

}  // namespace quorvex::framework
