// The launcher as the tests run it: the same start-up, plus the control channel through which a test
// drives the window (on Windows with the stand-in engine that Wine needs), and the tests' update server,
// key and certificate authority in place of the built-in ones. Built only with the tests, and never under
// the launcher's own name.
#include <memory>
#include <string>

#include "main/program_main.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#ifdef _WIN32
#include "fake_engine/fake_engine_plugin.hpp"
#else
#include "framework/gtk/test_control.hpp"
#endif

int main() {
    quorvex::StartAdditions additions;
#ifdef _WIN32
    additions.plugins.push_back(quorvex::test::webview2::fake_engine_plugin());
#else
    additions.plugins.push_back(quorvex::framework::test_control_plugin());
#endif
    // `options.key_file` refers to this text while the state is built.
    auto key_file_text = std::make_shared<std::string>();
    additions.setup_overrides = [key_file_text](quorvex::AppSetupOptions& options) {
        using quorvex::platform::environment_variable;
        if (const auto url = environment_variable("QUORVEX_TEST_UPDATE_SERVER_URL")) {
            options.update_server_url = *url;
        }
        if (const auto key_file = environment_variable("QUORVEX_TEST_KEY_FILE")) {
            if (auto text =
                    quorvex::platform::read_file(quorvex::platform::path_from_utf8(*key_file), 1 << 16)) {
                *key_file_text = std::move(*text);
                options.key_file = *key_file_text;
            }
        }
        if (const auto ca_file = environment_variable("QUORVEX_TRUST_CA")) {
            options.limits.http.trusted_ca_file = quorvex::platform::path_from_utf8(*ca_file);
        }
    };
    quorvex::program_main(std::move(additions));
}
