#include "install/self_update.hpp"

#include <array>
#include <utility>

#include "catalog/version.hpp"
#include "install/install_job.hpp"
#include "install/installed_app.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program_path.hpp"

namespace quorvex {

std::optional<SelfUpdateOffer> self_update_offer(const App& app, std::string_view running_version) {
    const auto running = parse_version(running_version);
    if (!running) {
        return std::nullopt;
    }
    const auto offered = parse_version(app.release.version);
    if (!offered || !(*offered > *running)) {
        return std::nullopt;
    }
    bool mandatory = false;
    if (app.release.minimumVersion) {
        const auto minimum = parse_version(*app.release.minimumVersion);
        mandatory = minimum && *running < *minimum;
    }
    return SelfUpdateOffer{
        .version = app.release.version, .notes = app.release.notes, .mandatory = mandatory};
}

bool runs_from_installation(const App& app) {
    const auto program = platform::running_program_path();
    if (!program) {
        return false;
    }
    const auto entry = read_uninstall_entry(app.detect);
    if (!entry) {
        return false;
    }
    const auto running_canonical = platform::canonical_file_path(*program);
    const auto installed_canonical =
        platform::canonical_file_path(platform::path_from_utf8(entry->main_program));
    if (!running_canonical || !installed_canonical) {
        return false;
    }
    // Compared as exact texts: with U+FFFD for an unpaired surrogate, a program beside the installed one
    // would count as it.
    const auto running_text = platform::path_to_utf8_exact(*running_canonical);
    const auto installed_text = platform::path_to_utf8_exact(*installed_canonical);
    return running_text && installed_text && platform::paths_equal(*running_text, *installed_text);
}

std::expected<void, std::string> start_self_update(const App& app, const std::filesystem::path& installer) {
    auto verified = verify_installer(installer, app.release.file);
    if (!verified) {
        return std::unexpected(std::move(verified.error()));
    }
    // Held open until the setup process exists, so that the checked file, not whatever its path names by
    // then, is the one that starts.
    const platform::OpenFile installer_file = std::move(*verified);
    const std::array<std::string, 3> arguments{std::string(silent_argument), "/UPDATE", "/R"};
    auto child = platform::start_process_from_file(installer_file, {.arguments = arguments});
    if (!child) {
        return std::unexpected(fill_message(self_update_start_failed_message, child.error()));
    }
    // The setup is never waited for; leaving this scope releases the child first and the installer file after
    // it.
    return {};
}

}  // namespace quorvex
