#include "main/program_main.hpp"

#include <optional>

#include "commands/run_time.hpp"
#include "main/app_context.hpp"
#include "main/embedded_assets.hpp"
#include "main/setup_app.hpp"
#include "main/window_guards.hpp"
#include "platform/thread.hpp"

namespace quorvex {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// The program has no console on Windows: the engine shows the text there as well.
[[noreturn]] void fail_fast(const std::string& text) {
    framework::end_with_start_failure(text);
}

// The context is built on a thread of its own with a large stack, which the main thread waits for.
framework::AppContext build_context_on_thread() {
    std::optional<framework::AppContext> context;
    const framework::AssetTable front_end = embedded_front_end();
    if (!platform::run_on_thread_with_stack(context_thread_stack,
                                            [&] { context = build_app_context(front_end); })) {
        fail_fast("Es lässt sich kein Thread mit einem Stapel von 8 MiB anlegen.");
    }
    return std::move(*context);
}

}  // namespace

void program_main() {
    program_main(StartAdditions{});
}

void program_main(StartAdditions additions) {
    framework::ApplicationBuilder builder;
    builder.plugin(framework::single_instance_plugin(on_second_instance))
        .plugin(framework::window_state_plugin(".window-state.json", framework::window_state_size |
                                                                         framework::window_state_position |
                                                                         framework::window_state_maximized))
        .invoke_handler(dispatch_command)
        .on_window_event(guard_close_while_busy);
    for (auto& plugin : additions.plugins) {
        builder.plugin(std::move(plugin));
    }
    if (additions.setup_overrides) {
        builder.setup([overrides = std::move(additions.setup_overrides)](framework::App& app) {
            return setup_app(app, overrides);
        });
    } else {
        builder.setup(call_setup_app);
    }
    framework::AppContext context = build_context_on_thread();
    auto application = builder.build(std::move(context));
    if (!application) {
        fail_fast(std::string(start_failed_message) + ": " + application.error());
    }
    // Command tasks may still run on their own threads; the process ends without waiting for them.
    end_process((*application)->run());
}

}  // namespace quorvex
