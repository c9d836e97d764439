#include "main/setup_app.hpp"

#include <cstdlib>

#include "main/app_setup.hpp"
#include "main/window_guards.hpp"
#include "platform/files.hpp"

namespace quorvex {

namespace {

framework::WindowConfig main_window(const std::filesystem::path& data_dir) {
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

#if QUORVEX_TEST_HOOKS
// Test builds only: the tests' loopback server and their key stand in for the configured ones.
void apply_test_overrides(AppSetupOptions& options, std::string& key_file_text) {
    if (const char* url = std::getenv("QUORVEX_TEST_UPDATE_SERVER_URL")) {
        options.update_server_url = url;
    }
    if (const char* key_file = std::getenv("QUORVEX_TEST_KEY_FILE")) {
        if (auto text = platform::read_file(key_file, 1 << 16)) {
            key_file_text = std::move(*text);
            options.key_file = key_file_text;
        }
    }
}
#endif

}  // namespace

std::expected<void, std::string> setup_app(framework::App& app) {
    auto data_dir = app.local_data_directory();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    AppSetupOptions options = default_app_setup_options();
    std::string key_file_text;
#if QUORVEX_TEST_HOOKS
    apply_test_overrides(options, key_file_text);
#endif
#if QUORVEX_TEST_TRUST
    // Development and test builds may trust the loopback server's own CA; a release build cannot.
    if (const char* ca_file = std::getenv("QUORVEX_TRUST_CA")) {
        options.limits.http.trusted_ca_file = ca_file;
    }
#endif
    auto state = build_app_state(*data_dir, app.package_version(), options);
    if (!state) {
        return std::unexpected(state.error());
    }
    app.states().manage(std::move(*state));
    return app.create_window(main_window(*data_dir));
}

std::expected<void, std::string> call_setup_app(framework::App& app) {
    return setup_app(app);
}

}  // namespace quorvex
