/*
 * Handlers for the main window: a navigation filter that accepts only URLs on the asset host, a
 * close guard that cancels a close request while AppState's busy flag is set, and a second-start
 * handler that restores and focuses the window.
 */
#include "main/window_guards.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/app_state.hpp"

namespace quorvex {

bool is_own_origin(const framework::ParsedUrl& url) {
    // A URL without a host never counts as own, whatever asset_host holds.
    return !url.host.empty() && url.host == framework::asset_host;
}

void guard_close_while_busy(framework::Window& window, framework::WindowEvent& event) {
    if (event.kind != framework::WindowEvent::Kind::close_requested) {
        return;
    }
    const AppState* state = window.application().states().find<AppState>();
    if (state == nullptr) {
        // The setup hook registers the state before it creates the only window.
        std::fputs("AppState ist nicht angemeldet.\n", stderr);
        std::abort();
    }
    if (state->busy_flag.load()) {
        event.prevent_close();
    }
}

void on_second_instance(framework::App& app, const std::vector<std::string>&, const std::string&) {
    framework::Window* window = app.window("main");
    if (window == nullptr) {
        return;
    }
    window->unminimize();
    window->set_focus();
}

}  // namespace quorvex
