// The launcher as the tests run it: the same start-up, plus the control channel through which a test
// drives the window, and the tests' update server, key and certificate authority in place of the
// built-in ones. Built only with the tests, and never under the launcher's own name.
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/gtk/test_control.hpp"
#include "main/program_main.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

int main() {
    quorvex::StartAdditions additions;
    additions.plugins.push_back(quorvex::framework::test_control_plugin());
    // `options.key_file` refers to this text while the state is built.
    auto key_file_text = std::make_shared<std::string>();
    additions.setup_overrides = [key_file_text](quorvex::AppSetupOptions& options) {
        if (const char* url = std::getenv("QUORVEX_TEST_UPDATE_SERVER_URL")) {
            options.update_server_url = url;
        }
        if (const char* key_file = std::getenv("QUORVEX_TEST_KEY_FILE")) {
            if (auto text =
                    quorvex::platform::read_file(quorvex::platform::path_from_utf8(key_file), 1 << 16)) {
                *key_file_text = std::move(*text);
                options.key_file = *key_file_text;
            }
        }
        if (const char* ca_file = std::getenv("QUORVEX_TRUST_CA")) {
            options.limits.http.trusted_ca_file = quorvex::platform::path_from_utf8(ca_file);
        }
    };
    quorvex::program_main(std::move(additions));
}
