/*
 * Uninstalls one application for a command. The busy guard is taken first, then the app is looked
 * up and progress is set to zero of zero. Finally the uninstall job runs through run_blocking_job
 * with the setup timings, and its result is returned.
 */
#include "commands/blocking_job.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/lookups.hpp"
#include "install/uninstall_job.hpp"

namespace quorvex {

std::expected<void, std::string> uninstall_app(Application& application, AppState& state,
                                               std::string_view id) {
    // A busy launcher is refused here, before the id is ever checked.
    auto guard = take_busy_guard(state);
    if (!guard) return std::unexpected(guard.error());
    auto app = find_app_for_command(state, id);
    if (!app) return std::unexpected(app.error());
    set_progress(state, Progress{.id = std::string(id), .phase = phase_uninstall, .done = 0, .total = 0});

    UninstallJob job{.app = *std::move(app)};
    const UninstallTimings timings = state.limits.setups;
    return run_blocking_job(application, "uninstall_app job", [job = std::move(job), timings]() mutable {
        return run_uninstall_job(std::move(job), timings);
    });
}

}  // namespace quorvex
