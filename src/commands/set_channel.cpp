#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/lookups.hpp"
#include "repository/settings.hpp"

namespace quorvex {

std::expected<void, std::string> set_channel(AppState& state, std::string_view channel) {
    if (channel != "stable" && channel != "beta")
        return std::unexpected(std::string(unknown_channel_message));
    auto guard = take_busy_guard(state);
    if (!guard) return std::unexpected(guard.error());
    {
        // The read-modify-write happens under the catalog lock, under which a refresh writes the serial
        // floor, so the two never interleave.
        auto cache = state.catalog_cache.lock();
        auto settings = read_settings(state.data_dir);
        if (!settings) return std::unexpected(settings.error());
        settings->channel = std::string(channel);
        if (auto written = write_settings(state.data_dir, *settings); !written) return written;
        // The old channel's catalog, its failure text and its online mark go.
        cache->reset();
    }
    return refresh_state_catalog(state);
}

}  // namespace quorvex
