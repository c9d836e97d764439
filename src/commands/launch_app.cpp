/*
 * Starts an installed catalog app for the launch_app command. The app must pass the command
 * lookup, no guarded action may be running, and its installed version must not need a mandatory
 * update. Its uninstall entry supplies the program and the working directory.
 */
#include "commands/commands.hpp"
#include "commands/lookups.hpp"
#include "commands/messages.hpp"
#include "install/app_status.hpp"
#include "install/installed_app.hpp"
#include "install/uninstall_job.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorvex {

std::expected<void, std::string> launch_app(AppState& state, std::string_view id) {
    auto app = find_app_for_command(state, id);
    if (!app) return std::unexpected(app.error());
    // Only the flag is read, without taking the guard, so launching never holds up another action.
    if (state.busy_flag.load()) return std::unexpected(std::string(wait_for_action_message));

    const auto checked = read_uninstall_entry(app->detect);
    const auto installed = checked ? std::optional<std::string>(checked->display_version) : std::nullopt;
    if (app_install_status(installed, app->release) == AppStatus::mandatory) {
        return std::unexpected(std::string(app_mandatory_update_message));
    }
    // The entry is read again for its program and location; a missing entry is reported here,
    // after the status check.
    const auto entry = read_uninstall_entry(app->detect);
    if (!entry) return std::unexpected(std::string(app_not_installed_message));

    // No arguments; the program runs in its install location and lives on independently of the launcher.
    auto child =
        platform::start_process(platform::path_from_utf8(entry->main_program),
                                {.working_directory = platform::path_from_utf8(entry->install_location)});
    // The message gets the app's name and the start error, in that order.
    if (!child) return std::unexpected(fill_placeholders(launch_failed_message, {app->name, child.error()}));
    return {};
}

}  // namespace quorvex
