/*
 * Runs the framework's setup hook. It resolves the data folder, applies any overrides to the
 * build-time options, builds and registers the AppState, then opens the main window.
 */
#include "main/setup_app.hpp"

#include "main/window_guards.hpp"

namespace quorvex {

namespace {

framework::WindowConfig main_window(const std::filesystem::path& data_dir) {
    // The web view keeps its data in a subfolder of the data folder, and navigation passes only
    // what is_own_origin accepts.
    return framework::WindowConfig{
        .label = "main",
        .start_page = "index.html",
        .title = "Quorvex",
        .width = 1120,
        .height = 820,
        .min_width = 560,
        .min_height = 560,
        .data_directory = data_dir / "webview",
        .navigation_filter = is_own_origin,
    };
}

}  // namespace

std::expected<void, std::string> setup_app(framework::App& app, const SetupOverrides& overrides) {
    auto data_dir = app.local_data_directory();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    AppSetupOptions options = default_app_setup_options();
    if (overrides) {
        overrides(options);
    }
    auto state = build_app_state(*data_dir, app.package_version(), options);
    if (!state) {
        return std::unexpected(state.error());
    }
    // If opening the window fails, its error is returned with the state already registered.
    app.states().manage(std::move(*state));
    return app.create_window(main_window(*data_dir));
}

std::expected<void, std::string> call_setup_app(framework::App& app) {
    return setup_app(app);
}

}  // namespace quorvex
