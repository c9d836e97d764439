/*
 * Tests the install_app, launch_app and uninstall_app commands against a served catalog and fake
 * setup programs whose behaviour is scripted through plan files. `call` blocks until a command
 * answers. `send` returns a future, so a test can issue further commands while an action is still
 * running. Each test checks the answer text and also the state the action leaves behind: the
 * progress report, the busy flag, the downloads folder and the overview row read from the
 * registry. Failures must leave progress null, the busy flag clear and the downloads folder empty,
 * just as a success does.
 */
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "commands/download_installer.hpp"
#include "install/install_job.hpp"

namespace quorvex::test {
namespace {

class InstallAppTest : public CommandFixture {
protected:
    // The version sent is the one the catalog currently offers. Tests that want the offer_changed
    // refusal pass a different version by hand instead.
    nlohmann::json install_arguments(const App& app) {
        return {{"id", app.id}, {"version", app.release.version}};
    }
};

TEST_F(InstallAppTest, InstallLaunchAndUninstallEndToEnd) {
    App notes = served_app("notes");
    publish({notes});
    // The planned setup registers version 1.2.3, which is why the overview below reports that
    // version as installed and current.
    plan_install(notes, "1.2.3");
    const auto location = apps_dir() / "notes";

    // `call` waits for the whole download and setup. A payload of "null" is the success answer.
    const Answer installed = call("install_app", install_arguments(notes));
    ASSERT_TRUE(installed.ok) << installed;
    EXPECT_EQ(installed.payload, "null");
    // The fake setup records its command line, which shows the installer ran silently with /S as
    // its only argument.
    EXPECT_EQ(read_text_file(root() / "notes-setup.args"), "/S\n");
    // Once the install has finished, progress reports nothing and the busy flag is back to false.
    EXPECT_EQ(call("progress").payload, "null");
    EXPECT_FALSE(state().busy_flag.load());
    // The download folder is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(data_dir() / "downloads"));
    // With refresh false, the row comes from the cached catalog combined with a fresh read of the
    // registry.
    auto row = call("overview", {{"refresh", false}}).json()["apps"][0];
    EXPECT_EQ(row["installed"], "1.2.3");
    EXPECT_EQ(row["status"], "current");
    EXPECT_EQ(row["canUninstall"], true);

    // The program starts in its install location, whatever the launcher's own working directory is.
    write_text_file(plans_dir() / (notes.detect.processName + ".plan"),
                    "pid=" + path_to_utf8(root() / "launched.pid") +
                        "\ncwd=" + path_to_utf8(root() / "launched.cwd") +
                        "\nrecord=" + path_to_utf8(root() / "launched.args") + "\n");
    // The plan is written before launching, so the started program records its pid, working
    // directory and arguments.
    ASSERT_EQ(call("launch_app", {{"id", "notes"}}).payload, "null");
    // The condition also accepts an empty file, because the launch passes no arguments and the
    // recorded argument text is therefore "".
    ASSERT_TRUE(eventually([&] {
        return !read_text_file(root() / "launched.args").empty() ||
               std::filesystem::exists(root() / "launched.args");
    }));
    wait_for_pid(root() / "launched.pid");
    // The working directory must be the install location, not the launcher's own directory.
    EXPECT_EQ(read_text_file(root() / "launched.cwd"), path_to_utf8(location));
    EXPECT_EQ(read_text_file(root() / "launched.args"), "");

    // During an uninstall progress shows the app with no byte counts, and launches wait.
    write_text_file(plans_dir() / path_from_utf8(uninstaller_name(notes) + ".plan"),
                    "create_file=" + path_to_utf8(root() / "uninstalling") + "\nwait_for=" +
                        path_to_utf8(root() / "go") + "\nkey=" + notes.detect.uninstallKey + "\ndelete_key\n");
    // The fake uninstaller blocks until "go" exists, so the command is sent asynchronously and the
    // test can look at the busy state meanwhile.
    auto uninstall = send("uninstall_app", {{"id", "notes"}});
    // The "uninstalling" marker appears once the uninstaller is running and waiting. The check
    // allows up to 10 seconds for this.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "uninstalling"); }, 10s));
    // An uninstall reports its phase with done and total both 0, because no bytes are counted.
    EXPECT_EQ(call("progress").payload, R"({"id":"notes","phase":"uninstall","done":0,"total":0})");
    // While the uninstall holds the busy guard, a launch is refused with the wait message rather
    // than started.
    EXPECT_EQ(call("launch_app", {{"id", "notes"}}).payload, wait_for_action_message);
    EXPECT_TRUE(call("overview", {{"refresh", false}}).json()["busy"]);
    // Creating "go" releases the uninstaller. It then deletes the app's uninstall key, which is
    // why a later launch answers "not installed".
    write_text_file(root() / "go", "");
    ASSERT_EQ(uninstall.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(uninstall.get().payload, "null");
    EXPECT_EQ(call("progress").payload, "null");
    EXPECT_EQ(call("launch_app", {{"id", "notes"}}).payload, app_not_installed_message);
}

TEST_F(InstallAppTest, ProgressAnswersWhileTheDownloadStallsAndASecondActionIsRefusedAtOnce) {
    App notes = served_app("notes");
    publish({notes});
    plan_install(notes, "1.2.3");
    // The server sends the first 20,000 bytes of the installer and then stalls for 10 seconds,
    // which leads the install to fail.
    server.set_misbehaviour("/" + notes.release.file.path, {.stall_after = 20'000, .stall_seconds = 10});

    auto install = send("install_app", install_arguments(notes));
    // The test polls until progress reports exactly 20,000 bytes, the point where the stall
    // begins.
    ASSERT_TRUE(eventually([&] {
        const Answer answer = call("progress");
        return answer.ok && answer.payload != "null" && answer.json()["done"] == 20'000;
    }));
    // During the download, progress carries the byte count so far and the file size from the
    // catalog as its total.
    EXPECT_EQ(
        call("progress").json(),
        nlohmann::json(
            {{"id", "notes"}, {"phase", "download"}, {"done", 20'000}, {"total", notes.release.file.size}}));
    // Every other changing command is refused with the same text, except an unknown channel name.
    EXPECT_EQ(call("install_app", install_arguments(notes)).payload, busy_message);
    EXPECT_EQ(call("uninstall_app", {{"id", "notes"}}).payload, busy_message);
    EXPECT_EQ(call("set_channel", {{"channel", "beta"}}).payload, busy_message);
    // A malformed channel name is rejected with the unknown-channel text even while busy, so name
    // validation happens before the busy check.
    EXPECT_EQ(call("set_channel", {{"channel", "Beta"}}).payload, unknown_channel_message);
    EXPECT_EQ(call("update_launcher", {{"version", "0.4.0"}}).payload, busy_message);
    // The refused set_channel calls left the saved channel unchanged.
    EXPECT_EQ(settings().channel, "stable");
    EXPECT_EQ(call("progress").json()["id"], "notes");

    // The 30-second wait covers the 10-second stall plus the handling that follows it.
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(install.get().payload, "Das Laden des Installers brach ab.");
    EXPECT_EQ(call("progress").payload, "null");
    EXPECT_FALSE(state().busy_flag.load());
    EXPECT_TRUE(std::filesystem::is_empty(data_dir() / "downloads"));
}

TEST_F(InstallAppTest, AFailedDownloadCheckOrSetupLeavesNoProgressNoGuardAndNoDownload) {
    const struct {
        std::string name;
        Misbehaviour misbehaviour;
        bool wrong_digest;
        std::string extra_steps;
        std::string answer;
    } cases[] = {
        {"cut off", {.cut_after = 30'000}, false, "", std::string(installer_broke_off_message)},
        {"wrong digest", {}, true, "", std::string(installer_checksum_message)},
        {"setup fails", {}, false, "exit=3\n", "Das Setup meldet einen Fehler (3)."},
    };
    // Each round publishes with a higher serial, because a catalog older than one already accepted
    // is refused.
    std::uint64_t serial = 0;
    for (const auto& entry : cases) {
        App notes = served_app("notes");
        // Sixty-four hex characters form a well-shaped SHA-256 digest that does not match the
        // served file.
        if (entry.wrong_digest) notes.release.file.sha256 = std::string(64, 'a');
        publish({notes}, "stable", ++serial);
        plan_install(notes, "1.2.3", entry.extra_steps);
        // The previous round's misbehaviour is cleared first. Otherwise an earlier cut-off would
        // still apply to a later round that sets an empty Misbehaviour.
        server.clear_misbehaviours();
        server.set_misbehaviour("/" + notes.release.file.path, entry.misbehaviour);

        // Each round checks the answer and then the leftovers. `entry.name` labels any failure
        // with its case.
        EXPECT_EQ(call("install_app", install_arguments(notes)).payload, entry.answer) << entry.name;
        EXPECT_EQ(call("progress").payload, "null") << entry.name;
        EXPECT_FALSE(state().busy_flag.load()) << entry.name;
        EXPECT_TRUE(std::filesystem::is_empty(data_dir() / "downloads")) << entry.name;
    }
}

TEST_F(InstallAppTest, TwoInstallsSentBackToBackRunOneAndRefuseTheOther) {
    App notes = served_app("notes");
    publish({notes});
    plan_install(notes, "1.2.3");
    auto first = send("install_app", install_arguments(notes));
    auto second = send("install_app", install_arguments(notes));
    // Which of the two requests takes the busy guard first is not fixed. Sorting lets the test
    // check for one success and one busy refusal in either order.
    std::vector<std::string> answers{first.get().payload, second.get().payload};
    std::ranges::sort(answers);
    EXPECT_EQ(answers, (std::vector<std::string>{std::string(busy_message), "null"}));
}

TEST_F(InstallAppTest, TheChecksBeforeTheDownloadRefuseWithTheirMessages) {
    App notes = served_app("notes", "2.0.0");
    App paint = served_app("paint");
    App launcher = served_app("quorvex", "0.4.0");
    publish({notes, paint, launcher});

    // Installed newer, unreadable, running.
    register_app(notes.detect.uninstallKey, "3.0.0", apps_dir() / "notes", notes.detect.processName);
    // The registered 3.0.0 is above the offered 2.0.0, so the install is refused as a downgrade.
    EXPECT_EQ(call("install_app", install_arguments(notes)).payload, newer_installed_message);
    // "drei" is not a readable version, so the installed version counts as unknown and the install
    // is refused.
    register_app(notes.detect.uninstallKey, "drei", apps_dir() / "notes", notes.detect.processName);
    EXPECT_EQ(call("install_app", install_arguments(notes)).payload, unknown_installed_message);
    // The braces in the name must appear literally in the refusal text below. Republishing with
    // serial 2 makes the renamed catalog newer than the first one.
    paint.name = "Malen {}";
    publish({notes, paint, launcher}, "stable", 2);
    write_text_file(root() / (paint.detect.processName + ".plan"), "sleep_ms=60000\n");
    // A process with paint's program name sleeps for 60,000 ms according to its plan, so paint
    // counts as running during the install attempt.
    const RunningProgram running(fake_setup_program(), root(), paint.detect.processName, {});
    EXPECT_EQ(call("install_app", install_arguments(paint)).payload,
              "Bitte schließe Malen {} zuerst. Es wird nie ungefragt beendet.");

    // Version 1.2.2 differs from the offered 1.2.3, so the request no longer matches the offer.
    EXPECT_EQ(call("install_app", {{"id", "paint"}, {"version", "1.2.2"}}).payload, offer_changed_message);
    // App ids are matched exactly, so "Paint" is not found.
    EXPECT_EQ(call("install_app", {{"id", "Paint"}, {"version", "1.2.3"}}).payload,
              "Diese App ist nicht im Katalog.");
    EXPECT_EQ(call("install_app", {{"id", "quorvex"}, {"version", "0.4.0"}}).payload,
              "Der Quorvex wird nur über sein eigenes Update geändert.");

    // A mandatory launcher update comes before everything, even an id that is not in the catalog.
    launcher.release.minimumVersion = "0.4.0";
    publish({notes, paint, launcher}, "stable", 3);
    for (const std::string id : {"paint", "ghost", "quorvex"}) {
        EXPECT_EQ(call("install_app", {{"id", id}, {"version", "1.2.3"}}).payload,
                  launcher_mandatory_update_message);
    }
    // Nothing was downloaded by any of them.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.path.starts_with("/files/")) << request.path;
    EXPECT_FALSE(state().busy_flag.load());
}

TEST_F(InstallAppTest, WithoutTheServerInstallsFailButUninstallAndLaunchUseTheCachedCatalog) {
    App notes = served_app("notes");
    publish({notes});
    // This online refresh stores the catalog cache in the shared data folder, where the offline
    // state below reads it.
    ASSERT_TRUE(call("overview", {{"refresh", true}}).ok);
    AppState& online = state();
    (void)online;
    // A second application whose state points at a server that is gone, over the same data folder.
    TestApplication offline_application;
    // The second AppState shares the data folder and limits but points at a base URL that cannot
    // be reached.
    auto offline = std::make_shared<AppState>(unreachable_base_url(), development_verification_key(),
                                              data_dir(), VisibilityPolicy{}, std::nullopt, state().limits);
    AppState& offline_state = *offline;
    offline_application.states().manage(std::move(offline));
    ASSERT_TRUE(call_with(offline_application, "overview", {{"refresh", false}}).ok);
    // The catalog is taken from the cache, but it is marked as not online.
    EXPECT_FALSE(offline_state.catalog_cache.lock()->value().online);

    // Installing needs a live server, so the cached catalog is not enough.
    EXPECT_EQ(call_with(offline_application, "install_app", install_arguments(notes)).payload,
              "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung.");
    // Launch and uninstall get past the catalog lookup using the cache and stop only at the
    // installed-version check.
    EXPECT_EQ(call_with(offline_application, "launch_app", {{"id", "notes"}}).payload,
              app_not_installed_message);
    EXPECT_EQ(call_with(offline_application, "uninstall_app", {{"id", "notes"}}).payload,
              app_not_installed_message);
    // The test waits until the offline application has no tasks left running, so none outlives it.
    EXPECT_TRUE(eventually([&] { return offline_application.running_tasks() == 0; }));
}

TEST_F(InstallAppTest, LaunchStartsNewerAndUnknownVersionsButNotAMandatoryUpdate) {
    App notes = served_app("notes", "2.0.0");
    // The installed 1.0.0 is below the minimum 1.5.0, so the status is "mandatory" and the launch
    // is refused.
    notes.release.minimumVersion = "1.5.0";
    publish({notes});
    const auto location = apps_dir() / "notes";
    register_app(notes.detect.uninstallKey, "1.0.0", location, notes.detect.processName);
    EXPECT_EQ(call("overview", {{"refresh", false}}).json()["apps"][0]["status"], "mandatory");
    EXPECT_EQ(call("launch_app", {{"id", "notes"}}).payload, app_mandatory_update_message);

    // The registered program is a text file: the start fails with the app's name and the system's text.
    register_app(notes.detect.uninstallKey, "3.0.0", location, notes.detect.processName);
    const Answer failed = call("launch_app", {{"id", "notes"}});
    EXPECT_TRUE(failed.payload.starts_with("App notes lässt sich nicht starten: ")) << failed;

    // Each version in a folder of its own: the program of the round before may still be running, and Windows
    // refuses to remove a running program's file.
    for (const std::string version : {"3.0.0", "kaputt"}) {
        register_app(notes.detect.uninstallKey, version, location / version, notes.detect.processName);
        place_fake_setup(location / version / notes.detect.processName,
                         "pid=" + path_to_utf8(root() / (version + ".pid")) + "\n", true);
        EXPECT_EQ(call("launch_app", {{"id", "notes"}}).payload, "null") << version;
        wait_for_pid(root() / (version + ".pid"));
    }
}

}  // namespace
}  // namespace quorvex::test
