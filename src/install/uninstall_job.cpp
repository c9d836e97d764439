/*
 * Removes an installed app by running the uninstaller named in its uninstall entry. It first
 * checks that the app is installed and that its program is not running. After the setup ends, it
 * polls until the entry is gone or a time limit passes.
 */
#include "install/uninstall_job.hpp"

#include <array>
#include <thread>
#include <utility>

#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorvex {

std::expected<void, std::string> run_uninstall_job(UninstallJob job, const UninstallTimings& timings) {
    const auto entry = read_uninstall_entry(job.app.detect);
    if (!entry) {
        return std::unexpected(std::string(app_not_installed_message));
    }
    auto running = is_process_running(job.app.detect.processName);
    if (!running) {
        return std::unexpected(std::move(running.error()));
    }
    // A running copy stops the job before anything starts, and the message names the app.
    if (*running) {
        return std::unexpected(fill_message(close_program_message, job.app.name));
    }
    // An entry with no uninstaller command leaves removal to the system settings.
    if (!entry->uninstaller) {
        return std::unexpected(std::string(uninstall_in_settings_message));
    }

    const std::array<std::string, 1> arguments{std::string(silent_argument)};
    auto child =
        platform::start_process(platform::path_from_utf8(*entry->uninstaller), {.arguments = arguments});
    if (!child) {
        return std::unexpected(fill_message(uninstall_start_failed_message, child.error()));
    }
    if (auto waited = wait_for_setup(std::move(*child), timings.setup); !waited) {
        return waited;
    }

    // An exit code of 0 alone proves nothing: the app counts as removed once its entry no longer counts.
    const auto exited = std::chrono::steady_clock::now();
    for (;;) {
        if (!read_uninstall_entry(job.app.detect)) {
            return {};
        }
        // The limit counts from the setup's exit. With the defaults of 500 ms and 90,000 ms, the
        // entry is looked at about 180 times before the job gives up.
        if (std::chrono::steady_clock::now() - exited > timings.entry_limit) {
            return std::unexpected(std::string(uninstall_incomplete_message));
        }
        std::this_thread::sleep_for(timings.entry_poll_interval);
    }
}

}  // namespace quorvex
