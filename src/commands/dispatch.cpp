/*
 * Routes a command invocation by its name to one of seven runners and starts that runner as a task
 * on the application. Each runner finds the shared AppState, reads and checks its arguments in
 * order, calls the command body and answers the reply. A result with no value resolves with JSON
 * null, and a failure rejects with its message. progress_json writes the current progress record
 * as a JSON object, or as null when none is set.
 */
#include <array>
#include <memory>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/host.hpp"
#include "commands/json_writer.hpp"
#include "commands/overview.hpp"

namespace quorvex {
namespace {

constexpr std::string_view null_json = "null";

void answer(Reply& reply, const std::expected<void, std::string>& result) {
    if (result) {
        reply.resolve(std::string(null_json));
    } else {
        reply.reject(result.error());
    }
}

// With no action running the answer is the JSON literal null rather than an object. Otherwise the
// object carries id, phase, done and total in that order.
std::string progress_json(const std::optional<Progress>& progress) {
    JsonWriter json;
    if (!progress) {
        json.null();
        return json.take();
    }
    json.begin_object();
    json.key("id");
    json.string(progress->id);
    json.key("phase");
    json.string(progress->phase);
    json.key("done");
    json.unsigned_integer(progress->done);
    json.key("total");
    json.unsigned_integer(progress->total);
    json.end_object();
    return json.take();
}

// The registered state, or the framework's text naming the argument and the command.
AppState* resolve_state(Application& application, Invocation& call) {
    AppState* state = application.states().find<AppState>();
    // The reply is already rejected here, so a runner that sees null only returns and must not
    // answer again.
    if (state == nullptr) call.reply.reject(state_not_managed_text("state", call.command));
    return state;
}

void run_overview(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    // Each argument is checked before the command body runs, and the first failure rejects the
    // reply.
    const auto refresh = boolean_argument(call.arguments, "refresh", call.command);
    if (!refresh) return call.reply.reject(refresh.error());
    auto result = overview(*state, application.package_version(), *refresh);
    if (!result) return call.reply.reject(std::move(result.error()));
    call.reply.resolve(overview_json(*result));
}

void run_progress(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    call.reply.resolve(progress_json(progress(*state)));
}

void run_install_app(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    // For install_app, id is checked before version, so a call that lacks both is rejected for id
    // alone.
    const auto id = text_argument(call.arguments, "id", call.command);
    if (!id) return call.reply.reject(id.error());
    const auto version = text_argument(call.arguments, "version", call.command);
    if (!version) return call.reply.reject(version.error());
    answer(call.reply, install_app(application, *state, *id, *version));
}

void run_uninstall_app(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    const auto id = text_argument(call.arguments, "id", call.command);
    if (!id) return call.reply.reject(id.error());
    answer(call.reply, uninstall_app(application, *state, *id));
}

void run_launch_app(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    const auto id = text_argument(call.arguments, "id", call.command);
    if (!id) return call.reply.reject(id.error());
    answer(call.reply, launch_app(*state, *id));
}

void run_set_channel(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    const auto channel = text_argument(call.arguments, "channel", call.command);
    if (!channel) return call.reply.reject(channel.error());
    answer(call.reply, set_channel(*state, *channel));
}

void run_update_launcher(Application& application, Invocation& call) {
    AppState* state = resolve_state(application, call);
    if (state == nullptr) return;
    const auto version = text_argument(call.arguments, "version", call.command);
    if (!version) return call.reply.reject(version.error());
    answer(call.reply, update_launcher(application, *state, *version));
}

struct CommandEntry {
    std::string_view name;
    void (*run)(Application&, Invocation&);
};

// The lookup loop keeps the last entry that matches, so a repeated name here would hide the
// earlier entry with that name.
constexpr std::array<CommandEntry, 7> commands{{
    {"overview", &run_overview},
    {"progress", &run_progress},
    {"install_app", &run_install_app},
    {"uninstall_app", &run_uninstall_app},
    {"launch_app", &run_launch_app},
    {"set_channel", &run_set_channel},
    {"update_launcher", &run_update_launcher},
}};

}  // namespace

bool dispatch_command(Application& application, Invocation& invocation) {
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& candidate : commands) {
        // The loop does not stop at a match; with unique names, at most one entry matches.
        if (candidate.name == invocation.command) entry = &candidate;
    }
    // An unknown command returns false before the invocation is moved from, so the caller still
    // holds it intact.
    if (entry == nullptr) return false;
    // Shared so the task fits a copyable function; a task dropped unrun drops the invocation and with it
    // the reply, which then rejects.
    auto call = std::make_shared<Invocation>(std::move(invocation));
    // application is captured by reference and must outlive the task. dispatch_command returns
    // true before the runner has run, and the runner answers the reply itself.
    application.spawn([&application, run = entry->run, call] { run(application, *call); });
    return true;
}

}  // namespace quorvex
