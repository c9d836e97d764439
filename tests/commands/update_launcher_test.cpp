#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "platform/program_path.hpp"

namespace quorvex::test {
namespace {

// The launcher's entry names this test program as the installed copy: on Linux its main program is a link to
// it; on Windows, where a link is a file of its own, the entry names the test program's own folder and name.
class UpdateLauncherTest : public CommandFixture {
protected:
    App launcher(const std::string& version, bool installed = true) {
        App app = served_app("quorvex", version);
#ifdef _WIN32
        const auto program = platform::running_program_path().value();
        app.detect.processName = path_to_utf8(program.filename());
        if (installed) register_entry(app, "0.3.0", program.parent_path());
#else
        app.detect.processName = "quorvex.exe";
        if (installed) {
            const auto location = root() / "launcher";
            std::filesystem::create_directories(location);
            std::filesystem::create_symlink(platform::running_program_path().value(),
                                            location / "quorvex.exe");
            register_entry(app, "0.3.0", location);
        }
#endif
        write_text_file(plans_dir() / "quorvex-setup.exe.plan",
                        "record=" + path_to_utf8(root() / "update.args") + "\n");
        return app;
    }
};

TEST_F(UpdateLauncherTest, RefusalsBeforeTheDownload) {
    make_state(VisibilityPolicy{.kind = VisibilityPolicy::Kind::Faulty, .ids = {}});
    // No catalog on the server: the refresh's failure text.
    EXPECT_EQ(call("update_launcher", {{"version", "0.4.0"}}).payload,
              "Der Update-Server meldet einen Fehler (404).");
    publish({served_app("notes")});
    EXPECT_EQ(call("update_launcher", {{"version", "0.4.0"}}).payload, no_launcher_update_message);
    publish({launcher("0.3.0", false)}, "stable", 2);
    EXPECT_EQ(call("update_launcher", {{"version", "0.3.0"}}).payload, already_newest_message);
    publish({launcher("0.4.0", false)}, "stable", 3);
    EXPECT_EQ(call("update_launcher", {{"version", "0.4.1"}}).payload, offer_changed_message);
    EXPECT_EQ(call("update_launcher", {{"version", "0.4.0"}}).payload, not_from_installation_message);
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.path.starts_with("/files/")) << request.path;
    EXPECT_FALSE(state().busy_flag.load());
}

TEST_F(UpdateLauncherTest, TheMarkIsWrittenUnderTheCatalogLockSoARefreshCannotLoseIt) {
    // A mandatory update under a faulty policy: neither plays a part here.
    make_state(VisibilityPolicy{.kind = VisibilityPolicy::Kind::Faulty, .ids = {}});
    App app = launcher("0.4.0");
    app.release.minimumVersion = "0.4.0";
    publish({app}, "stable", 3);
    server.set_misbehaviour("/" + app.release.file.path, {.piece_size = 65'536, .piece_delay_seconds = 0.1});

    auto update = send("update_launcher", {{"version", "0.4.0"}});
    ASSERT_TRUE(
        eventually([&] { return call("progress").payload.find("\"download\"") != std::string::npos; }));
    {
        // Held as a refresh holds it: the command finishes its download but waits before it writes. The
        // download's length follows the size of the fake setup, which the Windows build makes larger.
        auto cache = state().catalog_cache.lock();
        ASSERT_TRUE(eventually(
            [&] { return call("progress").payload.find("\"restart\"") != std::string::npos; }, 30s));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(settings().pending_self_update, std::nullopt);
        Settings refreshed = settings();
        refreshed.serials["stable"] = 4;
        ASSERT_TRUE(write_settings(data_dir(), refreshed));
    }
    // The command can only go on, and so start its pause, once the lock is given back here.
    const auto released = std::chrono::steady_clock::now();
    ASSERT_EQ(update.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(update.get().payload, "null");
    EXPECT_EQ(settings().pending_self_update, "0.4.0");
    EXPECT_EQ(settings().serials.at("stable"), 4u);

    // The guard stays taken and the progress at "restart" until the process ends; the exit is asked for
    // after the pause.
    EXPECT_EQ(call("set_channel", {{"channel", "beta"}}).payload, busy_message);
    EXPECT_EQ(application.wait_for_exit_request(5s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - released, 600ms);
    EXPECT_TRUE(state().busy_flag.load());
    EXPECT_EQ(call("progress").json()["phase"], "restart");
    EXPECT_TRUE(eventually([&] { return read_text_file(root() / "update.args") == "/S\n/UPDATE\n/R\n"; }));
}

}  // namespace
}  // namespace quorvex::test
