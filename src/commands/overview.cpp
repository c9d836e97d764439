/*
 * Answers the overview command. It refreshes the catalog when asked to or when none was ever
 * loaded. Under the catalog lock it then reads the channel from the settings and builds the
 * visible app rows, the launcher's own update offer, the pending notice and the warning, online,
 * restricted and busy fields. overview_json writes that struct as compact JSON in the order of its
 * fields, with null for an absent warning, offer or notice.
 */
#include "commands/overview.hpp"

#include <algorithm>

#include "catalog/json_writer.hpp"
#include "commands/lookups.hpp"
#include "install/self_update.hpp"
#include "repository/settings.hpp"

namespace quorvex {
namespace {

bool never_loaded(AppState& state) {
    return !state.catalog_cache.lock()->has_value();
}

// There is no offer without a catalog, without the launcher's own entry in it, or when
// self_update_offer finds none; possible comes from runs_from_installation.
std::optional<SelfUpdateEntry> launcher_offer(const Catalog* catalog, std::string_view running_version) {
    if (catalog == nullptr) return std::nullopt;
    const auto own = std::ranges::find(catalog->apps, own_app_id, &App::id);
    if (own == catalog->apps.end()) return std::nullopt;
    auto offer = self_update_offer(*own, running_version);
    if (!offer) return std::nullopt;
    return SelfUpdateEntry{.version = std::move(offer->version),
                           .notes = std::move(offer->notes),
                           .mandatory = offer->mandatory,
                           .possible = runs_from_installation(*own)};
}

// Keys are written in a fixed order; installed is null when absent, and status is written as its
// text.
void write_row(JsonWriter& json, const AppRow& row) {
    json.begin_object();
    json.key("id");
    json.string(row.id);
    json.key("name");
    json.string(row.name);
    json.key("description");
    json.string(row.description);
    json.key("version");
    json.string(row.version);
    json.key("publishedAt");
    json.string(row.publishedAt);
    json.key("notes");
    json.string(row.notes);
    json.key("size");
    json.unsigned_integer(row.size);
    json.key("installed");
    json.optional_string(row.installed);
    json.key("running");
    json.boolean(row.running);
    json.key("canUninstall");
    json.boolean(row.canUninstall);
    json.key("status");
    json.string(app_status_text(row.status));
    json.end_object();
}

}  // namespace

std::expected<Overview, std::string> overview(AppState& state, std::string_view running_version,
                                              bool refresh) {
    Overview answer;
    answer.ownVersion = std::string(running_version);

    // A refresh failure ends the overview before anything is read.
    if (refresh || never_loaded(state)) {
        if (auto refreshed = refresh_state_catalog(state); !refreshed)
            return std::unexpected(refreshed.error());
    }
    {
        const auto cache = state.catalog_cache.lock();
        // Read under the lock under which every write of the file happens, so that the channel belongs to
        // the cache found here and no read holds the file while a write replaces it.
        auto settings = read_settings(state.data_dir);
        if (!settings) return std::unexpected(settings.error());
        answer.channel = std::move(settings->channel);
        // Settings are read before this check, so a settings failure takes precedence over an
        // empty cache.
        if (!cache->has_value()) return std::unexpected(std::string(no_catalog_loaded_message));
        const LoadedCatalog& loaded = **cache;
        // A loaded cache may hold no catalog; overview_rows and launcher_offer then receive null.
        const Catalog* catalog = loaded.catalog ? &*loaded.catalog : nullptr;

        for (AppRow& row : overview_rows(catalog, state.visibility_policy))
            answer.apps.push_back(std::move(row));
        answer.selfUpdate = launcher_offer(catalog, running_version);

        // Taken last, after every step that can fail, so a failed overview leaves it for the next one.
        answer.notice = std::exchange(*state.pending_notice.lock(), std::nullopt);
        // A faulty policy's warning replaces any refresh error; otherwise the last refresh error,
        // if there is one, becomes the warning.
        const auto policy = state.visibility_policy.kind;
        if (policy == VisibilityPolicy::Kind::Faulty) {
            answer.warning = std::string(faulty_policy_warning);
        } else {
            answer.warning = loaded.last_error;
        }
        answer.online = loaded.online;
        // Any policy other than unrestricted counts as restricted, the faulty one included.
        answer.restricted = policy != VisibilityPolicy::Kind::Unrestricted;
        // Read at the moment of the overview, so it can change right after.
        answer.busy = state.busy_flag.load();
    }
    return answer;
}

// The selfUpdate and notice objects are written inline. Each key is followed by exactly one value,
// which the writer relies on to place its commas.
std::string overview_json(const Overview& overview) {
    JsonWriter json;
    json.begin_object();
    json.key("channel");
    json.string(overview.channel);
    json.key("online");
    json.boolean(overview.online);
    json.key("warning");
    json.optional_string(overview.warning);
    json.key("restricted");
    json.boolean(overview.restricted);
    json.key("busy");
    json.boolean(overview.busy);
    json.key("apps");
    json.begin_array();
    for (const AppRow& row : overview.apps) write_row(json, row);
    json.end_array();
    json.key("ownVersion");
    json.string(overview.ownVersion);
    json.key("selfUpdate");
    if (overview.selfUpdate) {
        json.begin_object();
        json.key("version");
        json.string(overview.selfUpdate->version);
        json.key("notes");
        json.string(overview.selfUpdate->notes);
        json.key("mandatory");
        json.boolean(overview.selfUpdate->mandatory);
        json.key("possible");
        json.boolean(overview.selfUpdate->possible);
        json.end_object();
    } else {
        json.null();
    }
    json.key("notice");
    if (overview.notice) {
        json.begin_object();
        json.key("text");
        json.string(overview.notice->text);
        json.key("error");
        json.boolean(overview.notice->error);
        json.end_object();
    } else {
        json.null();
    }
    json.end_object();
    return json.take();
}

}  // namespace quorvex
