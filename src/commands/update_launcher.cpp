#include <filesystem>
#include <thread>

#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/download_installer.hpp"
#include "commands/lookups.hpp"
#include "commands/run_time.hpp"
#include "install/download_dirs.hpp"
#include "install/self_update.hpp"
#include "platform/paths.hpp"
#include "repository/settings.hpp"

namespace quorvex {
namespace {

// Sets or clears the pending self-update mark. The read-modify-write happens under the catalog lock, as a
// refresh writes the serial floor under it: otherwise a refresh running meanwhile would write the file
// from an older read and lose either the mark or the new floor.
std::expected<void, std::string> write_pending_self_update(AppState& state,
                                                           std::optional<std::string> version) {
    const auto cache = state.catalog_cache.lock();
    auto settings = read_settings(state.data_dir);
    if (!settings) return std::unexpected(settings.error());
    settings->pending_self_update = std::move(version);
    return write_settings(state.data_dir, *settings);
}

// Removes the action's directory on every way out unless the started setup runs from it.
class ActionDirRemoval {
public:
    explicit ActionDirRemoval(std::filesystem::path directory) : m_directory(std::move(directory)) {}
    ActionDirRemoval(const ActionDirRemoval&) = delete;
    ActionDirRemoval& operator=(const ActionDirRemoval&) = delete;
    ~ActionDirRemoval() {
        if (m_directory.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    void keep() { m_directory.clear(); }

private:
    std::filesystem::path m_directory;
};

}  // namespace

std::expected<void, std::string> update_launcher(Application& application, AppState& state,
                                                 std::string_view version) {
    auto guard = take_busy_guard(state);
    if (!guard) return std::unexpected(guard.error());
    if (auto online = require_online_catalog(state); !online) return online;

    const auto launcher = clone_catalog_app(state, own_app_id);
    if (!launcher) return std::unexpected(std::string(no_launcher_update_message));
    const auto offer = self_update_offer(*launcher, application.package_version());
    if (!offer) return std::unexpected(std::string(already_newest_message));
    if (offer->version != version) return std::unexpected(std::string(offer_changed_message));
    if (!runs_from_installation(*launcher))
        return std::unexpected(std::string(not_from_installation_message));

    auto dir = create_unique_dir(platform::path_below(state.data_dir, "self-update"));
    if (!dir) return std::unexpected(dir.error());
    const std::uint64_t size = launcher->release.file.size;
    const ProgressReport report = report_self_update_progress(state, size);
    report(phase_download, 0);
    // Declared after the guard, so the directory goes before the guard is let go.
    ActionDirRemoval removal(*dir);
    auto installer =
        download_installer(state.update_server_url, launcher->release.file, *dir, report, state.limits.http);
    if (!installer) return std::unexpected(installer.error());
    report(phase_restart, size);

    if (auto marked = write_pending_self_update(state, offer->version); !marked) return marked;
    if (auto started = start_self_update(*launcher, *installer); !started) {
        if (auto cleared = write_pending_self_update(state, std::nullopt); !cleared) return cleared;
        return started;
    }

    // The setup runs from the directory, and the launcher stays busy until it ends.
    removal.keep();
    guard->keep();
    application.spawn_blocking([&application] { exit_after_update_start(application); });
    return {};
}

void exit_after_update_start(Application& application) {
    std::this_thread::sleep_for(exit_after_update_delay);
    if (!application.request_exit(0)) end_process(0);
}

}  // namespace quorvex
