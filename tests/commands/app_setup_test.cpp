/*
 * Tests build_app_state, which prepares the app from a data directory, the running version and
 * AppSetupOptions. Each test gets a fresh temporary directory and a RegistrySandbox; options() are
 * the defaults with the development key file. The tests cover turning a pending_self_update mark
 * into a one-time notice and clearing the mark, no notice and no writing when nothing is pending
 * or settings are unreadable, a failed save that keeps notice and mark and writes one line to
 * standard error, removal of download and self-update leftovers, and a bad built-in key that stops
 * the start.
 */
#include "main/app_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "repository/settings.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/registry_sandbox.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::test {
namespace {

class AppSetupTest : public ::testing::Test {
protected:
    AppSetupOptions options() const {
        // The defaults with the committed development key file, so the start does not fail on the
        // key.
        AppSetupOptions result = default_app_setup_options();
        result.key_file = m_key_file;
        return result;
    }
    std::filesystem::path data_dir() const { return m_directory / "data"; }
    // ASSERT_TRUE in a void helper returns only from the helper; the failure is still recorded for
    // the test.
    void put_settings(std::optional<std::string> pending) const {
        ASSERT_TRUE(write_settings(data_dir(), Settings{.channel = "beta",
                                                        .serials = {{"beta", 3}},
                                                        .pending_self_update = std::move(pending)}));
    }

private:
    TemporaryDirectory m_directory;
    RegistrySandbox m_registry;
    std::string m_key_file = development_key_file();
};

TEST_F(AppSetupTest, APendingSelfUpdateBecomesTheNoticeOnceAndTheMarkIsCleared) {
    const std::string failed_040 =
        "Das Update auf Version 0.4.0 wurde nicht abgeschlossen. Du nutzt weiter 0.3.0. Versuche es erneut "
        "oder "
        "installiere die neue Version von Hand.";
    // A pending version equal to or older than the running one reports success with the running
    // version; a newer one, or text that is no version like "v{}1", reports failure naming the
    // pending text as it stands.
    const struct {
        std::string pending;
        std::string text;
        bool error;
    } cases[] = {
        {"0.4.0", failed_040, true},
        {"0.3.0", "Der Quorvex wurde auf Version 0.3.0 aktualisiert.", false},
        {"0.2.9", "Der Quorvex wurde auf Version 0.3.0 aktualisiert.", false},
        {"v{}1",
         "Das Update auf Version v{}1 wurde nicht abgeschlossen. Du nutzt weiter 0.3.0. Versuche es erneut "
         "oder installiere die neue Version von Hand.",
         true},
    };
    for (const auto& entry : cases) {
        put_settings(entry.pending);
        auto state = build_app_state(data_dir(), "0.3.0", options());
        ASSERT_TRUE(state) << state.error();
        // The notice is copied out while the lock is held.
        const auto notice = *(*state)->pending_notice.lock();
        ASSERT_TRUE(notice) << entry.pending;
        EXPECT_EQ(notice->text, entry.text);
        EXPECT_EQ(notice->error, entry.error);
        const auto settings = read_settings(data_dir()).value();
        // The mark is cleared while channel and serials stay as written.
        EXPECT_EQ(settings.pending_self_update, std::nullopt);
        EXPECT_EQ(settings.channel, "beta");
        EXPECT_EQ(settings.serials.at("beta"), 3u);
    }
}

TEST_F(AppSetupTest, NothingPendingOrAnUnreadableFileGivesNoNoticeAndWritesNothing) {
    auto fresh = build_app_state(data_dir(), "0.3.0", options());
    ASSERT_TRUE(fresh);
    // With nothing pending, no settings file is created.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
    EXPECT_FALSE((*fresh)->pending_notice.lock()->has_value());
    EXPECT_FALSE((*fresh)->catalog_cache.lock()->has_value());
    EXPECT_FALSE((*fresh)->current_progress.lock()->has_value());
    EXPECT_FALSE((*fresh)->busy_flag.load());

    // Truncated JSON, so settings cannot be read.
    write_text_file(data_dir() / "settings.json", R"({"pending_self_update":"0.4.0",)");
    EXPECT_FALSE(build_app_state(data_dir(), "0.3.0", options()).value()->pending_notice.lock()->has_value());
    // The unreadable file is left exactly as it was.
    EXPECT_EQ(read_text_file(data_dir() / "settings.json"), R"({"pending_self_update":"0.4.0",)");
}

TEST_F(AppSetupTest, AFailedSaveKeepsTheNoticeAndTheMarkAndSaysSoOnStandardError) {
    put_settings("0.4.0");
    // The temporary file of the atomic replacement cannot be made when a folder has its name.
    std::filesystem::create_directories(data_dir() / "settings.tmp");
    ::testing::internal::CaptureStderr();
    // The save cannot complete because a folder blocks the temporary file, yet the start still
    // succeeds.
    auto state = build_app_state(data_dir(), "0.3.0", options());
    const std::string error_output = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)->pending_notice.lock()->has_value());
    EXPECT_TRUE(error_output.starts_with("Einstellungen nicht gespeichert: ")) << error_output;
    // The error is reported on exactly one line.
    EXPECT_EQ(std::ranges::count(error_output, '\n'), 1);
    // The mark stays, so the notice can be given again on a later start.
    EXPECT_EQ(read_settings(data_dir())->pending_self_update, "0.4.0");
}

TEST_F(AppSetupTest, LeftoversAreRemovedAndABadKeyStopsTheStart) {
    write_text_file(data_dir() / "downloads" / "0123" / "setup.exe", "x");
    write_text_file(data_dir() / "self-update" / "4567" / "quorvex-setup.exe", "x");
    write_text_file(data_dir() / "catalog-stable.json", "kept");
    // Leftover downloads and self-update folders are removed at start, while the cached catalog
    // file is kept.
    ASSERT_TRUE(build_app_state(data_dir(), "0.3.0", options()));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "downloads"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "self-update"));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "catalog-stable.json"));

    AppSetupOptions bad = options();
    // "AAAA" decodes to 3 bytes, not a 32-byte key, so the key file is refused.
    bad.key_file = R"({"format":"quorvex-public-key","keyId":"0000000000000000","publicKey":"AAAA"})";
    // A bad built-in key stops the start with this message instead of an app state.
    EXPECT_EQ(build_app_state(data_dir(), "0.3.0", bad).error(),
              "Der eingebaute Update-Schlüssel ist ungültig.");
}

}  // namespace
}  // namespace quorvex::test
