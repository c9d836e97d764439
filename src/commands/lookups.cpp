/*
 * Shared lookups that commands run over the locked catalog cache: a refresh with the state's
 * server, key and HTTP limits, a check that the refresh reached the server, and lookups that
 * return copies of apps, so callers work without holding the cache lock.
 */
#include "commands/lookups.hpp"

#include <algorithm>

#include "repository/refresh.hpp"

namespace quorvex {

std::expected<void, std::string> refresh_state_catalog(AppState& state) {
    return refresh_catalog(state.catalog_cache, state.data_dir, state.update_server_url,
                           state.verification_key, state.limits.http);
}

std::expected<void, std::string> require_online_catalog(AppState& state) {
    if (auto refreshed = refresh_state_catalog(state); !refreshed) return refreshed;
    // The lock is taken only after the refresh has returned.
    const auto cache = state.catalog_cache.lock();
    // A successful refresh always leaves the cache loaded, and an offline cache always with its error.
    if (cache->has_value() && (*cache)->online) return {};
    if (cache->has_value() && (*cache)->last_error) return std::unexpected(*(*cache)->last_error);
    // Reached when the cache is empty, or offline without an error text.
    return std::unexpected(std::string(app_not_in_catalog_message));
}

std::expected<App, std::string> find_app_for_command(AppState& state, std::string_view id) {
    // The launcher's own id is refused before the policy or the catalog is consulted.
    if (id == own_app_id) return std::unexpected(std::string(own_id_message));
    if (!policy_admits(state.visibility_policy, id))
        return std::unexpected(std::string(app_not_allowed_message));
    auto app = clone_catalog_app(state, id);
    if (!app) return std::unexpected(std::string(app_not_in_catalog_message));
    return *std::move(app);
}

std::optional<App> clone_catalog_app(AppState& state, std::string_view id) {
    const auto cache = state.catalog_cache.lock();
    if (!cache->has_value() || !(*cache)->catalog) return std::nullopt;
    const auto& apps = (*cache)->catalog->apps;
    // Exact id match; with duplicate ids, the first in catalog order wins.
    const auto found = std::ranges::find(apps, id, &App::id);
    if (found == apps.end()) return std::nullopt;
    // Copied while the lock is held, so the returned App stays valid after a later refresh
    // replaces the catalog.
    return *found;
}

}  // namespace quorvex
