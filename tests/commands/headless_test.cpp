/*
 * Runs the headless driver as a separate process and talks to it line by line, with each request
 * carrying a sequence number, so the commands are tested end to end with a real data folder, real
 * downloads and fake setups. start passes the loopback server, its CA file, a copy of the
 * development key and short read, poll and entry limits. On Windows the driver runs under Wine and
 * uses the prefix user's local app data folder. Elsewhere XDG_DATA_HOME points below the test's
 * root. installed_launcher copies the driver into place as the launcher so that the self-update
 * tests run from an installation.
 */
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "install/install_job.hpp"
#include "platform/known_folders.hpp"
#include "support/headless_driver.hpp"
#include "support/user_state_lock.hpp"

namespace quorvex::test {
namespace {

#ifdef _WIN32
// Wine's Z: drive is the Unix root.
const std::filesystem::path driver_program =
    path_from_utf8("Z:" QUORVEX_BINARY_DIR "/tools/headless/quorvex-headless.exe").make_preferred();
const std::filesystem::path development_key_path =
    path_from_utf8("Z:" QUORVEX_SOURCE_DIR "/config/keys/development.json").make_preferred();
#else
const std::filesystem::path driver_program = QUORVEX_BINARY_DIR "/tools/headless/quorvex-headless";
const std::filesystem::path development_key_path = QUORVEX_SOURCE_DIR "/config/keys/development.json";
#endif

// On Windows the driver's data folder is the one of the Wine prefix's user, which these tests share: they run
// one at a time, under the user state lock, and each starts and leaves it empty.
class HeadlessTest : public CommandFixture {
protected:
#ifdef _WIN32
    HeadlessTest() {
        // Starts from an empty folder even if an earlier run left files behind.
        std::filesystem::remove_all(driver_data_dir());
    }
    ~HeadlessTest() override {
        std::error_code ignored;
        // The error_code form of remove_all does not throw, so cleanup failures never escape the
        // destructor.
        std::filesystem::remove_all(driver_data_dir(), ignored);
    }

    std::filesystem::path driver_data_dir() const {
        return platform::local_app_data_folder().value() / "de.quorvex.quorvex";
    }
#else
    HeadlessTest() {
        // The child process inherits this variable, so the driver's data folder lies below the
        // test's root, in a folder whose name holds names_outside_ascii.
        m_environment.set("XDG_DATA_HOME", path_to_utf8(xdg_data_home()));
    }

    std::filesystem::path xdg_data_home() const {
        return root() / path_from_utf8("xdg " + std::string(names_outside_ascii));
    }
    std::filesystem::path driver_data_dir() const {
        return xdg_data_home() / "de.quorvex.quorvex";
    }
#endif

    // The key file lies in a folder whose name the ANSI code page cannot write, so the driver must read its
    // arguments as the system's wide text.
    std::unique_ptr<HeadlessDriver> start(const std::filesystem::path& program = driver_program) {
        // The key is copied once per test into apps_dir, whose name holds non-ASCII characters.
        // Later starts in the same test reuse the copy.
        const auto key_file = apps_dir() / "development.json";
        if (!std::filesystem::exists(key_file)) {
            std::filesystem::create_directories(apps_dir());
            std::filesystem::copy_file(development_key_path, key_file);
        }
        return std::make_unique<HeadlessDriver>(
            program, std::vector<std::string>{"--server", server.base_url(), "--ca", path_to_utf8(server.ca_file()),
                                              "--key-file", path_to_utf8(key_file), "--read-limit-ms", "3000",
                                              "--setup-poll-ms", "10", "--entry-poll-ms", "10",
                                              "--entry-limit-ms", "5000"});
    }

    // The launcher's program when installed_launcher has installed it.
    std::filesystem::path launcher_program() const { return apps_dir() / "Quorvex" / "quorvex.exe"; }

    // A copy of the driver installed as the launcher: its uninstall entry names it as the main program.
    App installed_launcher(const std::string& version) {
        // The launcher's setup is served like any app's fake setup. Its entry is registered as
        // 0.3.0, below the version the catalog offers.
        App launcher = served_app("quorvex", version);
        // The process name must match the copied program's file name, so that the entry's location
        // and this name point at launcher_program.
        launcher.detect.processName = "quorvex.exe";
        std::filesystem::create_directories(launcher_program().parent_path());
        std::filesystem::copy_file(driver_program, launcher_program());
        // The copy is started directly as a program, so it must be executable outside Windows.
        std::filesystem::permissions(launcher_program(), std::filesystem::perms(0755));
        register_entry(launcher, "0.3.0", launcher_program().parent_path());
        return launcher;
    }

private:
#ifdef _WIN32
    UserStateLock m_user_state_lock;
#endif
    ScopedEnvironment m_environment;
};

TEST_F(HeadlessTest, InstallWithProgressThenLaunchAndUninstall) {
    App notes = served_app("notes");
    publish({notes});
    plan_install(notes, "1.2.3");
    // Serving the setup in 64 KiB pieces, 50 ms apart, keeps the install in its download phase
    // long enough for progress polls to catch a partial count.
    server.set_misbehaviour("/" + notes.release.file.path,
                            {.piece_size = 65'536, .piece_delay_seconds = 0.05});
    auto driver = start();

    ASSERT_EQ(driver->call(1, "overview", {{"refresh", false}})["value"]["apps"][0]["status"],
              "notInstalled");
    // send does not wait. The answer to seq 2 arrives later, mixed in with the progress answers.
    driver->send(2, "install_app", {{"id", "notes"}, {"version", "1.2.3"}});
    // Answers come in completion order: progress is answered while the install runs.
    bool saw_download = false;
    nlohmann::json install;
    // Each round sends one progress request and reads answers until its own arrives. An install
    // answer that comes first is kept. The loop ends once the install has answered, and the bound
    // of 10 000 rounds keeps a hang finite.
    for (int seq = 3; install.is_null() && seq < 10'000; ++seq) {
        driver->send(seq, "progress");
        for (;;) {
            const auto answer = driver->next_answer();
            ASSERT_TRUE(answer.is_object());
            if (answer["seq"] == 2) {
                install = answer;
                continue;
            }
            ASSERT_EQ(answer["seq"], seq);
            const auto& value = answer["value"];
            // Only a count strictly between zero and the file size proves that progress was seen
            // during the download rather than at either end.
            if (!value.is_null() && value["phase"] == "download" && value["done"] > 0 &&
                value["done"] < notes.release.file.size) {
                saw_download = true;
            }
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(saw_download);
    EXPECT_EQ(install, nlohmann::json({{"seq", 2}, {"ok", true}, {"value", nullptr}}));
    // The download went below the user's data folder, whatever its name, and is gone again.
    std::error_code error;
    // With the error_code form, a missing folder makes the check fail with a message instead of
    // throwing.
    EXPECT_TRUE(std::filesystem::is_empty(driver_data_dir() / "downloads", error)) << error.message();

    // The installed main program is a copy of the fake setup, so it reads this plan and writes its
    // process id. wait_for_pid then blocks until the launch has really happened.
    write_text_file(plans_dir() / (notes.detect.processName + ".plan"),
                    "pid=" + path_to_utf8(root() / "launched.pid") + "\n");
    // The whole answer, so that a refusal shows its text.
    EXPECT_EQ(driver->call(20'000, "launch_app", {{"id", "notes"}}),
              nlohmann::json({{"seq", 20'000}, {"ok", true}, {"value", nullptr}}));
    wait_for_pid(root() / "launched.pid");
    // Uninstalling runs the uninstaller, whose plan deletes the entry. After that, the overview
    // shows no installed version and a launch is refused.
    EXPECT_EQ(driver->call(20'001, "uninstall_app", {{"id", "notes"}}),
              nlohmann::json({{"seq", 20'001}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(driver->call(20'002, "overview", {{"refresh", false}})["value"]["apps"][0]["installed"],
              nullptr);
    EXPECT_EQ(driver->call(20'003, "launch_app", {{"id", "notes"}})["error"], app_not_installed_message);

    driver->close_input();
    // Closing input ends the driver, which must exit with code 0.
    EXPECT_EQ(driver->wait_for_exit(10s), 0);
}

TEST_F(HeadlessTest, TheLauncherUpdateStartsItsSetupStaysBusyAndEndsTheProcess) {
    App launcher = installed_launcher("0.4.0");
    publish({launcher, served_app("notes")});
    // The launcher's setup plan only records the arguments it was started with.
    write_text_file(plans_dir() / "quorvex-setup.exe.plan",
                    "record=" + path_to_utf8(root() / "update.args") + "\n");
    // Started from launcher_program, so the running program is the installed one.
    auto driver = start(launcher_program());

    const auto offer = driver->call(1, "overview", {{"refresh", true}})["value"]["selfUpdate"];
    EXPECT_EQ(
        offer,
        nlohmann::json(
            {{"version", "0.4.0"}, {"notes", "Erste Ausgabe."}, {"mandatory", false}, {"possible", true}}));
    // A version other than the one offered is refused.
    EXPECT_EQ(driver->call(2, "update_launcher", {{"version", "0.5.0"}})["error"], offer_changed_message);

    // Taken just before the accepted update call. The process must still be alive at least 600 ms
    // later.
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(driver->call(3, "update_launcher", {{"version", "0.4.0"}}),
              nlohmann::json::parse(R"({"seq":3,"ok":true,"value":null})"));
    // During the restart phase, the progress record holds the whole file size as both done and
    // total.
    const std::string restart = R"({"id":"quorvex","phase":"restart","done":)" +
                                std::to_string(launcher.release.file.size) + R"(,"total":)" +
                                std::to_string(launcher.release.file.size) + "}";
    driver->send(4, "progress");
    // Compared as raw text, so the order of the fields is checked too.
    EXPECT_EQ(driver->next_line(), R"({"seq":4,"ok":true,"value":)" + restart + "}");
    // Until the process ends, the guard stays taken: a second update, the overview's busy flag and
    // a launch all see it.
    EXPECT_EQ(driver->call(5, "update_launcher", {{"version", "0.4.0"}})["error"], busy_message);
    EXPECT_EQ(driver->call(6, "overview", {{"refresh", false}})["value"]["busy"], true);
    EXPECT_EQ(driver->call(7, "launch_app", {{"id", "notes"}})["error"],
              "Warte, bis die laufende Installation fertig ist.");

    // Before quitting, the driver writes an exit line with code 0.
    EXPECT_EQ(driver->next_answer(5s), nlohmann::json({{"exit", 0}}));
    EXPECT_EQ(driver->wait_for_exit(5s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 600ms);
    // The setup may finish after the driver has ended, so its recorded arguments /S, /UPDATE and
    // /R are polled for.
    EXPECT_TRUE(eventually([&] { return read_text_file(root() / "update.args") == "/S\n/UPDATE\n/R\n"; }));
    // The mark of the pending update stays in the settings for the next start to check.
    EXPECT_EQ(read_settings(driver_data_dir())->pending_self_update, "0.4.0");

    // The next start reports that the update did not take effect (still 0.3.0), once, and clears the mark and
    // the setup left behind.
    auto next = start(launcher_program());
    EXPECT_EQ(next->call(1, "overview", {{"refresh", false}})["value"]["notice"],
              nlohmann::json({{"text",
                               "Das Update auf Version 0.4.0 wurde nicht abgeschlossen. Du nutzt weiter "
                               "0.3.0. Versuche es erneut oder installiere die neue Version von Hand."},
                              {"error", true}}));
    EXPECT_EQ(next->call(2, "overview", {{"refresh", false}})["value"]["notice"], nullptr);
    EXPECT_EQ(read_settings(driver_data_dir())->pending_self_update, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(driver_data_dir() / "self-update"));
}

TEST_F(HeadlessTest, TheLauncherStillRunsFromItsInstallationAfterItsFileIsReplaced) {
    App launcher = installed_launcher("0.4.0");
    // A checksum that cannot match makes the update fail after the download, before any setup
    // runs.
    launcher.release.file.sha256 = std::string(64, 'a');
    publish({launcher});
    auto driver = start(launcher_program());
    // An update writes the new program beside the running one and renames it into its place.
    auto replacement = launcher_program();
    replacement += ".new";
    std::filesystem::copy_file(driver_program, replacement);
    std::filesystem::rename(replacement, launcher_program());
    // Replacing the file under the running process must not make the driver think it runs from
    // somewhere else.
    EXPECT_EQ(driver->call(1, "overview", {{"refresh", true}})["value"]["selfUpdate"]["possible"], true);
    EXPECT_EQ(driver->call(2, "update_launcher", {{"version", "0.4.0"}})["error"], installer_checksum_message)
        << "past the installation check, the setup is downloaded and checked";
}

TEST_F(HeadlessTest, AFailedLauncherUpdateClearsTheMarkRemovesTheDownloadAndReleasesTheGuard) {
    App launcher = installed_launcher("0.4.0");
    // Uses the same failing checksum. Afterwards nothing of the attempt may remain: no progress
    // record, no busy flag, no mark, and an empty self-update folder.
    launcher.release.file.sha256 = std::string(64, 'a');
    publish({launcher});
    auto driver = start(launcher_program());
    EXPECT_EQ(driver->call(1, "update_launcher", {{"version", "0.4.0"}})["error"],
              installer_checksum_message);
    EXPECT_EQ(driver->call(2, "progress")["value"], nullptr);
    EXPECT_EQ(driver->call(3, "overview", {{"refresh", false}})["value"]["busy"], false);
    EXPECT_EQ(read_settings(driver_data_dir())->pending_self_update, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(driver_data_dir() / "self-update"));

    // A copy of the program that is not the installed one is refused before any download.
    auto elsewhere = start();
    // Counts the requests so far: the refusal may fetch the catalog, but never the setup.
    const auto requests = server.requests().size();
    EXPECT_EQ(elsewhere->call(1, "update_launcher", {{"version", "0.4.0"}})["error"],
              "Dieses Programm läuft nicht aus seiner Installation. Installiere die neue Version von Hand.");
    EXPECT_EQ(server.requests().size(), requests + 1);  // the catalog only
}

}  // namespace
}  // namespace quorvex::test
