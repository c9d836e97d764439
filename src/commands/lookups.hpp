#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "commands/app_state.hpp"

namespace quorvex {

inline constexpr std::string_view own_id_message = "Der Quorvex wird nur über sein eigenes Update geändert.";
inline constexpr std::string_view app_not_allowed_message = "Diese App ist auf diesem PC nicht freigegeben.";
inline constexpr std::string_view app_not_in_catalog_message = "Diese App ist nicht im Katalog.";

// Refreshes the catalog and succeeds only when that refresh reached the server; otherwise the refresh's
// failure text.
std::expected<void, std::string> require_online_catalog(AppState& state);

// A private copy of the app with exactly this id, after the own-id guard and the visibility policy.
std::expected<App, std::string> find_app_for_command(AppState& state, std::string_view id);

// A private copy of the first catalog app with exactly this id; none without a catalog.
std::optional<App> clone_catalog_app(AppState& state, std::string_view id);

// The catalog refresh with the state's fixed fields.
std::expected<void, std::string> refresh_state_catalog(AppState& state);

}  // namespace quorvex
