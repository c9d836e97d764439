// The install jobs and the launcher's own update with real NSIS per-user setups (built by makensis with this
// build, see tests/windows/nsis), against Wine's real registry and files.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/records.hpp"
#include "install/download_dirs.hpp"
#include "install/install_job.hpp"
#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "install/self_update.hpp"
#include "install/uninstall_job.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "platform/windows/registry_writer.hpp"
#include "support/files.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

using platform::RegistryRoot;
namespace writer = platform::windows_registry;

constexpr std::string_view app_key = QUORVEX_NSIS_APP_KEY;
constexpr std::string_view launcher_key = QUORVEX_NSIS_LAUNCHER_KEY;

// A hanging setup fails the test well within CTest's limit instead of after the product's 600 s.
const SetupTimings setup_timings{.limit = std::chrono::seconds(120)};

std::filesystem::path nsis_setup(std::string_view file_name) {
    return (std::filesystem::path("Z:" QUORVEX_NSIS_SETUP_DIR) / file_name).make_preferred();
}

std::string sha256_of(const std::filesystem::path& file) {
    const std::string contents = test::read_text_file(file);
    auto digest = platform::Sha256::create();
    EXPECT_TRUE(digest);
    EXPECT_TRUE(digest->update(std::as_bytes(std::span(contents.data(), contents.size()))));
    const auto sum = digest->finish();
    return sum ? platform::lowercase_hex(*sum) : "";
}

// A catalog app whose release is `setup`, described by its size and digest as the publisher describes it.
App catalog_app(std::string_view id, std::string_view uninstall_key, std::string_view process_name,
                std::string_view version, const std::filesystem::path& setup) {
    App app;
    app.id = id;
    app.name = "App " + std::string(id);
    app.installer = "nsis-per-user";
    app.detect = {.uninstallKey = std::string(uninstall_key), .processName = std::string(process_name)};
    app.release.version = version;
    app.release.file = {.path = "files/" + std::string(id) + "/setup.exe",
                        .size = std::filesystem::file_size(setup),
                        .sha256 = sha256_of(setup)};
    return app;
}

template <typename Condition>
bool within_30_seconds(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool key_gone(std::string_view path) {
    const auto key = platform::RegistryKey::open(RegistryRoot::current_user, path);
    return !key && key.error() == platform::RegistryError::not_found;
}

std::string entry_path(std::string_view uninstall_key) {
    return std::string(uninstall_key_path) + "\\" + std::string(uninstall_key);
}

// An app's per-user installation (its entry, its own key and its program folder) removed when made and when
// gone, so that what a failed earlier run left behind changes nothing. The tests run side by side in the
// suite's one prefix: each clears only its own app.
class ClearedInstallation {
public:
    explicit ClearedInstallation(std::string_view uninstall_key) : m_key(uninstall_key) { clear(); }
    ClearedInstallation(const ClearedInstallation&) = delete;
    ClearedInstallation& operator=(const ClearedInstallation&) = delete;
    ~ClearedInstallation() { clear(); }

private:
    void clear() const {
        (void)writer::delete_key(RegistryRoot::current_user, entry_path(m_key));
        (void)writer::delete_key(RegistryRoot::current_user, "Software\\" + m_key);
        std::error_code ignored;
        std::filesystem::remove_all(platform::local_app_data_folder().value() / "Programs" / m_key, ignored);
    }

    std::string m_key;
};

class NsisSetupTest : public ::testing::Test {
protected:
    // Places the setup into a fresh download directory, as the download does, and runs the install job.
    std::expected<void, std::string> install(const App& app, const std::filesystem::path& setup) {
        const auto directory = create_download_dir(m_data.path());
        if (!directory) return std::unexpected(directory.error());
        const auto installer = *directory / "setup.exe";
        std::filesystem::copy_file(setup, installer);
        auto installed =
            run_install_job({.app = app, .installer = installer, .download_dir = *directory}, setup_timings);
        EXPECT_FALSE(std::filesystem::exists(*directory));
        return installed;
    }

    test::TemporaryDirectory m_data;
};

TEST_F(NsisSetupTest, InstallUpdateAndUninstallAnAppThroughItsEntry) {
    const ClearedInstallation cleared(app_key);
    const App first =
        catalog_app("malbrett", app_key, "Malbrett.exe", "1.0.0", nsis_setup("malbrett-1.0.0-setup.exe"));
    const auto installed = install(first, nsis_setup("malbrett-1.0.0-setup.exe"));
    ASSERT_TRUE(installed) << installed.error();
    const auto entry = read_uninstall_entry(first.detect);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->display_version, "1.0.0");
    // NSIS writes the uninstaller's path in quotes; without them it lies in the install location.
    EXPECT_EQ(entry->uninstaller, entry->install_location + "\\uninstall.exe");
    EXPECT_EQ(test::read_text_file(std::filesystem::path(entry->install_location) / "version.txt"), "1.0.0");

    const App second =
        catalog_app("malbrett", app_key, "Malbrett.exe", "2.0.0", nsis_setup("malbrett-2.0.0-setup.exe"));
    const auto updated = install(second, nsis_setup("malbrett-2.0.0-setup.exe"));
    ASSERT_TRUE(updated) << updated.error();
    const auto new_entry = read_uninstall_entry(second.detect);
    ASSERT_TRUE(new_entry);
    EXPECT_EQ(new_entry->display_version, "2.0.0");
    EXPECT_EQ(new_entry->install_location, entry->install_location);
    EXPECT_EQ(test::read_text_file(std::filesystem::path(entry->install_location) / "version.txt"), "2.0.0");

    // NSIS' uninstaller exits at once and removes the app from a copy of itself: the job's wait for the entry
    // is what sees it go.
    const auto uninstalled = run_uninstall_job({.app = second}, {.setup = setup_timings});
    ASSERT_TRUE(uninstalled) << uninstalled.error();
    EXPECT_FALSE(read_uninstall_entry(second.detect));
    EXPECT_TRUE(within_30_seconds(
        [&] { return key_gone(entry_path(app_key)) && !std::filesystem::exists(entry->install_location); }));
}

TEST_F(NsisSetupTest, TheLaunchersOwnSetupRunsOnItsOwnWithTheUpdateArguments) {
    const ClearedInstallation cleared(launcher_key);
    const auto setup = nsis_setup("quorvex-0.3.1-setup.exe");
    const App launcher = catalog_app(own_app_id, launcher_key, "Quorvex.exe", "0.3.1", setup);
    const auto directory = create_unique_dir(m_data / "self-update");
    ASSERT_TRUE(directory) << directory.error();
    const std::string installer_name = test::unique_name("quorvex-setup-") + ".exe";
    const auto installer = *directory / installer_name;
    std::filesystem::copy_file(setup, installer);

    const auto started = start_self_update(launcher, installer);
    ASSERT_TRUE(started) << started.error();
    // Nobody waits for the setup: its effect shows by itself.
    EXPECT_TRUE(within_30_seconds([&] {
        const auto entry = read_uninstall_entry(launcher.detect);
        return entry && entry->display_version == "0.3.1";
    }));
    const auto parameters = platform::read_registry_value(
        RegistryRoot::current_user, "Software\\" + std::string(launcher_key), "SetupParameters");
    ASSERT_TRUE(parameters);
    EXPECT_EQ(registry_text(*parameters), "/S /UPDATE /R");
    EXPECT_TRUE(within_30_seconds([&] { return is_process_running(installer_name) == false; }));
}

}  // namespace
}  // namespace quorvex
