#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"

namespace quorvex {

// An app's state against the release the catalog offers.
enum class AppStatus { not_installed, current, update, mandatory, newer, unknown };

// "notInstalled", "current", "update", "mandatory", "newer" or "unknown".
std::string_view app_status_text(AppStatus status);

// `installed` is the installed version text, absent when the app is not installed.
AppStatus app_install_status(const std::optional<std::string>& installed, const Release& release);

}  // namespace quorvex
