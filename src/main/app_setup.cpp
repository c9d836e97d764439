/*
 * Prepares what the launcher needs before its window: the build-time options, the data folder
 * under the user's local application data, and the shared AppState. build_app_state loads the
 * verification key first, so a bad key stops start-up before anything is deleted. It then clears
 * download leftovers, turns a pending self-update mark into a one-time notice and reads the
 * visibility policy.
 */
#include "main/app_setup.hpp"

#include <iostream>
#include <system_error>

#include "build_config.hpp"
#include "catalog/verification_key.hpp"
#include "catalog/version.hpp"
#include "commands/messages.hpp"
#include "install/visibility_policy.hpp"
#include "platform/known_folders.hpp"
#include "platform/paths.hpp"
#include "repository/settings.hpp"

namespace quorvex {

AppSetupOptions default_app_setup_options() {
    AppSetupOptions options{.update_server_url = std::string(build_config::update_server_url),
                            .key_file = build_config::built_in_key_file,
                            .limits = {}};
#if QUORVEX_TEST_TRUST
    // Only test-trust builds with a configured certificate file add it to the HTTP limits; an
    // empty setting changes nothing.
    if (!build_config::trusted_ca_file.empty()) {
        options.limits.http.trusted_ca_file = platform::path_from_utf8(build_config::trusted_ca_file);
    }
#endif
    return options;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
    const auto local = platform::local_app_data_folder();
    if (!local) return std::unexpected(std::string(data_dir_unresolvable_message));
    return platform::path_below(*local, build_config::identifier);
}

std::optional<Notice> take_self_update_notice(const std::filesystem::path& data_dir,
                                              std::string_view running_version) {
    auto settings = read_settings(data_dir);
    if (!settings || !settings->pending_self_update) return std::nullopt;

    const std::string pending = *settings->pending_self_update;
    const auto pending_version = parse_version(pending);
    const auto running = parse_version(running_version);
    Notice notice;
    // The update counts as done when the running version is not below the pending one. With
    // pending 2.1.0, running 2.1.0 or 2.2.0 reports success, while running 2.0.9 reports failure.
    // An unparsable version on either side also reports failure.
    if (pending_version && running && !(*running < *pending_version)) {
        notice = Notice{.text = fill_placeholders(update_done_notice, {running_version}), .error = false};
    } else {
        notice = Notice{.text = fill_placeholders(update_not_done_notice, {pending, running_version}),
                        .error = true};
    }

    // The mark is cleared whatever the outcome, so once the save succeeds each notice is shown
    // only once.
    settings->pending_self_update.reset();
    if (auto written = write_settings(data_dir, *settings); !written) {
        // No user sees this start-up step; the mark stays, so the next start reports again.
        std::cerr << written.error() << '\n';
    }
    return notice;
}

std::expected<std::shared_ptr<AppState>, std::string> build_app_state(const std::filesystem::path& data_dir,
                                                                      std::string_view running_version,
                                                                      const AppSetupOptions& options) {
    auto key = load_verification_key(options.key_file);
    if (!key) return std::unexpected(std::string(invalid_built_in_key_message));

    for (const char* leftover : {"downloads", "self-update"}) {
        std::error_code ignored;
        // Removal errors are ignored, so leftovers that stay do not stop start-up.
        std::filesystem::remove_all(data_dir / leftover, ignored);
    }
    auto notice = take_self_update_notice(data_dir, running_version);
    auto policy = read_visibility_policy();
    return std::make_shared<AppState>(options.update_server_url, *std::move(key), data_dir, std::move(policy),
                                      std::move(notice), options.limits);
}

}  // namespace quorvex
