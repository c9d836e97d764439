/*
 * Runs the install_app command under the busy guard: it refreshes the catalog from the server and
 * refuses while a mandatory launcher update is pending. It also refuses when the requested version
 * no longer matches the catalog offer, when the installed version forbids an install, or while the
 * program runs. It then downloads the installer into a new download directory with progress
 * reports and hands the app, the installer and the directory to a blocking job that runs the
 * setup.
 */
#include <filesystem>

#include "commands/blocking_job.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/download_installer.hpp"
#include "commands/lookups.hpp"
#include "install/app_status.hpp"
#include "install/download_dirs.hpp"
#include "install/install_job.hpp"
#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "install/self_update.hpp"

namespace quorvex {

std::expected<void, std::string> install_app(Application& application, AppState& state, std::string_view id,
                                             std::string_view version) {
    // Held for the whole call; when it cannot be taken, the command fails with its text before any
    // other check.
    auto guard = take_busy_guard(state);
    if (!guard) return std::unexpected(guard.error());
    if (auto online = require_online_catalog(state); !online) return online;

    // The launcher's own entry is looked up directly, past the own-id guard that
    // find_app_for_command applies.
    if (const auto launcher = clone_catalog_app(state, own_app_id)) {
        const auto offer = self_update_offer(*launcher, application.package_version());
        if (offer && offer->mandatory) return std::unexpected(std::string(launcher_mandatory_update_message));
    }
    auto app = find_app_for_command(state, id);
    if (!app) return std::unexpected(app.error());
    // The page passes the version it showed. If the catalog offer changed since then, for example
    // the page showed 1.2 and the catalog now has 1.3, the install is refused rather than
    // installing something else.
    if (app->release.version != version) return std::unexpected(std::string(offer_changed_message));

    const auto entry = read_uninstall_entry(app->detect);
    const auto installed = entry ? std::optional<std::string>(entry->display_version) : std::nullopt;
    // Only newer and unknown stop the install; every other status falls through.
    switch (app_install_status(installed, app->release)) {
        case AppStatus::newer:
            return std::unexpected(std::string(newer_installed_message));
        case AppStatus::unknown:
            return std::unexpected(std::string(unknown_installed_message));
        default:
            break;
    }
    // A failed check is itself an error; a running program asks the user to close it, naming the
    // app.
    const auto running = is_process_running(app->detect.processName);
    if (!running) return std::unexpected(running.error());
    if (*running) return std::unexpected(fill_message(close_program_message, app->name));

    auto dir = create_download_dir(state.data_dir);
    if (!dir) return std::unexpected(dir.error());
    const std::uint64_t size = app->release.file.size;
    // Progress is measured against the catalog's size and starts at zero bytes before the first
    // request.
    const ProgressReport report = report_install_progress(state, std::string(id), size);
    report(phase_download, 0);
    auto installer =
        download_installer(state.update_server_url, app->release.file, *dir, report, state.limits.http);
    // The download leaves its partial file behind, so the whole directory is removed here. Removal
    // errors are ignored so that the download's own message reaches the page.
    if (!installer) {
        std::error_code ignored;
        std::filesystem::remove_all(*dir, ignored);
        return std::unexpected(installer.error());
    }
    // The install phase starts at the full size, since the download is complete.
    report(phase_install, size);

    // The job owns the app, the installer and the directory, and removes the directory however it ends.
    InstallJob job{.app = *std::move(app), .installer = *std::move(installer), .download_dir = *dir};
    const SetupTimings timings = state.limits.setups.setup;
    // The lambda is mutable so that the captured job can be moved into run_install_job.
    return run_blocking_job(application, "install_app job", [job = std::move(job), timings]() mutable {
        return run_install_job(std::move(job), timings);
    });
}

}  // namespace quorvex
