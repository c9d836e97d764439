/*
 * Runs the real launcher program against a test display and a scratch home, and checks how it
 * starts, refuses to close, exits, hands over to a second start, restores window state and fails
 * to start, by driving it with requests, page scripts and window facts. The fixture owns an update
 * server and the home; tests that need the server configure it and the home before they construct
 * their Launcher. A busy state comes from an install whose download the server delays and then
 * answers with 404, so the page's progress command stays non-null for that long. Single-instance
 * behaviour is checked both with extra processes and with a raw Unix socket peer.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "repository/settings.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/update_server.hpp"
#include "support/window_session.hpp"
#include "support/window_state_record.hpp"

namespace quorvex::test {
namespace {

// Prefix for page scripts: appending "('command', args)" calls a command, and "return await " +
// invoke + "('progress')" yields null only while no action runs, as wait_idle relies on.
const std::string invoke = "window.__QUORVEX_INTERNALS__.invoke";

class LifecycleTest : public ::testing::Test {
protected:
    // A catalog with one app whose setup download the server holds back for a while, so that an
    // install stays busy that long and then fails.
    void serve_slow_install(double seconds) {
        server.put_file("stable.json", development_envelope(sample_catalog("stable", {sample_app("notes")})));
        // The reply for the setup file is held back for `seconds`, and then answered with 404, so
        // the install first stays busy and then fails.
        Misbehaviour slow;
        slow.status = 404;
        slow.head_delay_seconds = seconds;
        server.set_misbehaviour("/files/notes/1.2.3/setup.exe", slow);
        // These entries point the program at the test server and make it trust the server's
        // certificate authority.
        home.extra["QUORVEX_TEST_UPDATE_SERVER_URL"] = server.base_url();
        home.extra["QUORVEX_TRUST_CA"] = server.ca_file().string();
    }

    // Starts an install in the page without waiting for it, then waits until it is under way.
    bool start_install(Launcher& launcher) {
        // The catch swallows the install's later rejection, so the script returns null at once
        // while the install goes on in the page.
        launcher.eval(invoke +
                      "('install_app', {id: 'notes', version: '1.2.3'}).catch(() => {}); return null;");
        return eventually(
            [&] { return !launcher.eval("return await " + invoke + "('progress');").is_null(); }, 20s);
    }

    bool wait_idle(Launcher& launcher) {
        // The 30 s limit is longer than every delay the tests pass to serve_slow_install (4, 6 and
        // 10 s).
        return eventually([&] { return launcher.eval("return await " + invoke + "('progress');").is_null(); },
                          30s);
    }

    nlohmann::ordered_json saved_state() {
        // With no callback and exceptions off, malformed text gives a discarded value instead of
        // throwing, so contains("main") is simply false.
        return nlohmann::ordered_json::parse(read_text_file(home.window_state_file()), nullptr, false);
    }

    UpdateServer server;
    LauncherHome home;
};

TEST_F(LifecycleTest, CloseIsRefusedWhileBusyAndEndsTheProgramAfterwards) {
    serve_slow_install(4);
    XServer display(false);
    Launcher launcher(display, home);
    ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();
    ASSERT_TRUE(start_install(launcher));

    // This close arrives while the install is busy: 300 ms later the process must still run and
    // the window stay visible.
    launcher.request({{"op", "close"}});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(launcher.wait_exit(0ms));
    EXPECT_EQ(launcher.window_facts().value("visible", false), true);

    ASSERT_TRUE(wait_idle(launcher));
    // Only after the install has failed and progress is null again does a close end the program.
    launcher.request({{"op", "close"}});
    const auto end = launcher.wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit_code, 0) << launcher.diagnostics();
    // The exit event wrote the window's state: one record, all ten keys in order.
    const nlohmann::ordered_json state = saved_state();
    ASSERT_TRUE(state.contains("main")) << read_text_file(home.window_state_file());
    std::vector<std::string> keys;
    for (const auto& item : state["main"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                              "visible", "decorated", "fullscreen"}));
    // No state file was written for this test, so the window kept the default size, the same 1120
    // by 820 the "missing" case below expects.
    EXPECT_EQ(state["main"]["width"], 1120);
    EXPECT_EQ(state["main"]["height"], 820);
}

TEST_F(LifecycleTest, AnExitRequestEndsTheLoopWithItsCodePastTheCloseGuard) {
    serve_slow_install(10);
    XServer display(false);
    Launcher launcher(display, home);
    ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();
    ASSERT_TRUE(start_install(launcher));
    // The install is still busy for up to 10 s, so ending with code 7 shows that this request does
    // not pass through the guard that refused the plain close above.
    launcher.request({{"op", "request_exit"}, {"code", 7}});
    const auto end = launcher.wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit_code, 7) << launcher.diagnostics();
    EXPECT_TRUE(saved_state().contains("main"));
}

TEST_F(LifecycleTest, ASecondStartHandsOverAndEndsWithZero) {
    serve_slow_install(6);
    XServer display(true);
    Launcher first(display, home);
    ASSERT_TRUE(first.wait_painted()) << first.diagnostics();
    // The first window is iconified so that the second start's effect, restoring and activating
    // it, can be observed.
    first.request({{"op", "iconify"}});
    ASSERT_TRUE(eventually([&] { return first.window_facts().value("iconified", false); }, 10s));

    {
        // The last argument is a path prefix for the child's output; the start-failure tests read
        // stderr from the same prefix plus ".err".
        ChildProcess second(Launcher::default_program(), {}, home.environment(display.display()),
                            home.root() / "second");
        // Exit code 0 means the second start handed over to the running instance and ended without
        // a window of its own.
        const auto end = second.wait(15s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->exit_code, 0);
    }
    EXPECT_TRUE(eventually(
        [&] {
            const auto facts = first.window_facts();
            return !facts.value("iconified", true) && facts.value("active", false);
        },
        10s))
        << first.window_facts();

    // Also while an action runs: the second start ends, the action goes on.
    ASSERT_TRUE(start_install(first));
    {
        ChildProcess second(Launcher::default_program(), {}, home.environment(display.display()),
                            home.root() / "third");
        const auto end = second.wait(15s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->exit_code, 0);
    }
    // Progress is still non-null after the third start, so the hand-over left the running install
    // alone.
    EXPECT_FALSE(first.eval("return await " + invoke + "('progress');").is_null());
}

// A same-user process that connects and sends its message slowly, or nothing, must not hold up the
// window: the running instance reads each connection as its bytes arrive.
TEST_F(LifecycleTest, APeerThatSendsItsMessageSlowlyDoesNotHoldUpTheWindow) {
    XServer display(true);
    Launcher launcher(display, home);
    ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();
    launcher.request({{"op", "iconify"}});
    ASSERT_TRUE(eventually([&] { return launcher.window_facts().value("iconified", false); }, 10s));

    // The same socket file that the identifier test finds in the runtime folder.
    const std::string socket_path = (home.root() / "runtime" / "de.quorvex.quorvex-siw").string();
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size minus one bytes are copied, so the path
    // stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << socket_path;
    // A hand-over (identifier 1543, then the size, then the data), of which only the head is sent now.
    const std::string data("/w\0prog", 7);
    // Eight head bytes, with the data's size in the fifth byte and zeros in the rest of its field,
    // followed by the seven data bytes.
    std::string frame = {'\x07', '\x06', '\0', '\0', static_cast<char>(data.size()), '\0', '\0', '\0'};
    frame += data;
    // Only the head is sent, so the instance now waits for seven more bytes on this connection.
    ASSERT_EQ(::send(peer, frame.data(), 8, MSG_NOSIGNAL), 8);

    // Meanwhile the page is answered and a second start hands over.
    EXPECT_EQ(launcher.eval("return 6 * 7;"), 42);
    {
        ChildProcess second(Launcher::default_program(), {}, home.environment(display.display()),
                            home.root() / "second");
        const auto end = second.wait(15s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->exit_code, 0);
    }
    // The slow peer's message, completed now, is still taken and answered.
    ASSERT_EQ(::send(peer, frame.data() + 8, frame.size() - 8, MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size() - 8));
    pollfd ready{peer, POLLIN, 0};
    // Waits up to 10000 ms for the instance's reply.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char answer[4] = {};
    EXPECT_EQ(::recv(peer, answer, sizeof(answer), 0), 4);
    // Of the four answer bytes, only the first is checked, and it must be 1.
    EXPECT_EQ(answer[0], 1);
    ::close(peer);
    // Handling the completed message restores and activates the iconified window.
    EXPECT_TRUE(eventually(
        [&] {
            const auto facts = launcher.window_facts();
            return !facts.value("iconified", true) && facts.value("active", false);
        },
        10s))
        << launcher.window_facts();
}

// The application identifier names the data folder, the window-state folder and the single-instance files.
TEST_F(LifecycleTest, TheIdentifierNamesTheFoldersAndTheSingleInstance) {
    XServer display(false);
    Launcher launcher(display, home);
    ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();
    EXPECT_TRUE(std::filesystem::is_directory(home.root() / "data" / "de.quorvex.quorvex" / "webview"));
    EXPECT_TRUE(std::filesystem::exists(home.root() / "runtime" / "de.quorvex.quorvex-sim"));
    EXPECT_TRUE(std::filesystem::exists(home.root() / "runtime" / "de.quorvex.quorvex-siw"));
    launcher.request({{"op", "close"}});
    ASSERT_TRUE(launcher.wait_exit(20s));
    // The window-state file is written under the config folder on close, not at start.
    EXPECT_TRUE(
        std::filesystem::exists(home.root() / "config" / "de.quorvex.quorvex" / ".window-state.json"));
}

TEST_F(LifecycleTest, AStartAfterAKilledInstanceTakesOver) {
    XServer display(false);
    {
        Launcher killed(display, home);
        ASSERT_TRUE(killed.wait_painted()) << killed.diagnostics();
        // The instance is killed without a chance to exit normally, so the next start must not
        // treat it as still running.
        killed.process().kill_now();
    }
    Launcher next(display, home);
    EXPECT_TRUE(next.wait_painted()) << next.diagnostics();
}

TEST_F(LifecycleTest, WindowStateIsRestoredWhenItCanBe) {
    XServer display(true);
    const auto write_state = [&](const std::string& text) {
        std::filesystem::create_directories(home.window_state_file().parent_path());
        std::ofstream(home.window_state_file()) << text;
    };
    // Builds state-file text from width, height, x, y and the maximised flag.
    const auto record = window_state_record;
    struct Case {
        std::string label;
        std::optional<std::string> file;
        int width;
        int height;
        std::optional<std::pair<int, int>> position;
        bool maximized;
    };
    // Expectations per case: missing or malformed files give the default 1120 by 820; 300 by 200
    // is raised to 560 by 560; a position of 9000, 9000 keeps the size but not the position; a
    // maximised window has no size check, so its zeros are unused.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 1120, 820, std::nullopt, false},
        {"malformed", "{\"main\": {\"width\": 700", 1120, 820, std::nullopt, false},
        {"moved and resized", record(900, 640, 200, 150, false), 900, 640, std::pair{200, 150}, false},
        {"below the minimum", record(300, 200, 10, 10, false), 560, 560, std::nullopt, false},
        {"off every monitor", record(900, 640, 9000, 9000, false), 900, 640, std::nullopt, false},
        {"maximised", record(900, 640, 200, 150, true), 0, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Every closing launcher writes a state file, so the previous case's file is removed
        // first.
        std::filesystem::remove(home.window_state_file());
        if (c.file) write_state(*c.file);
        Launcher launcher(display, home);
        ASSERT_TRUE(launcher.wait_painted()) << c.label << launcher.diagnostics();
        const nlohmann::json facts = launcher.window_facts();
        EXPECT_EQ(facts.value("maximized", false), c.maximized) << c.label << facts;
        if (!c.maximized) {
            EXPECT_EQ(facts.value("width", 0), c.width) << c.label << facts;
            EXPECT_EQ(facts.value("height", 0), c.height) << c.label << facts;
        }
        if (c.position) {
            EXPECT_EQ(facts.value("x", 0), c.position->first) << c.label << facts;
            EXPECT_EQ(facts.value("y", 0), c.position->second) << c.label << facts;
        } else {
            // Without an expected position, the window only has to lie left of and above these
            // bounds, not at the stored 9000, 9000.
            EXPECT_LT(facts.value("x", 0), 1600) << c.label << facts;
            EXPECT_LT(facts.value("y", 0), 1200) << c.label << facts;
        }
        EXPECT_EQ(facts.value("title", ""), "Quorvex");
        EXPECT_TRUE(facts.value("has_icon", false));
        launcher.request({{"op", "close"}});
        ASSERT_TRUE(launcher.wait_exit(20s)) << c.label;
        // The state written on close keeps each case's maximised flag.
        EXPECT_EQ(saved_state()["main"]["maximized"], c.maximized) << c.label;
    }
}

TEST_F(LifecycleTest, TheSetupHookTurnsAPendingSelfUpdateIntoANotice) {
    XServer display(false);
    struct Case {
        std::string pending;
        nlohmann::json notice;
    };
    const auto failed = [](const std::string& pending) {
        return nlohmann::json{
            {"text", "Das Update auf Version " + pending +
                         " wurde nicht abgeschlossen. Du nutzt weiter 0.3.0. Versuche es erneut "
                         "oder installiere die neue Version von Hand."},
            {"error", true}};
    };
    const nlohmann::json done{{"text", "Der Quorvex wurde auf Version 0.3.0 aktualisiert."},
                              {"error", false}};
    // The texts show 0.3.0 as the running version: a pending 0.4.0 or an unparseable value gives
    // the failure notice, while 0.3.0 and 0.2.9 give the success notice.
    const std::vector<Case> cases = {
        {"0.4.0", failed("0.4.0")}, {"0.3.0", done}, {"0.2.9", done}, {"kaputt", failed("kaputt")}};
    for (const Case& c : cases) {
        Settings settings;
        settings.pending_self_update = c.pending;
        std::filesystem::create_directories(home.data_dir());
        // The settings are written before the launch so that the setup hook finds the pending mark
        // at start.
        ASSERT_TRUE(write_settings(home.data_dir(), settings));
        Launcher launcher(display, home);
        ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();
        const nlohmann::json overview =
            launcher.eval("return await " + invoke + "('overview', {refresh: false});");
        EXPECT_EQ(overview["notice"], c.notice) << c.pending << overview;
        // Shown once, and the mark is gone from the settings.
        EXPECT_EQ(launcher.eval("return (await " + invoke + "('overview', {refresh: false})).notice;"),
                  nullptr);
        // The second overview has no notice, and the mark is also gone from the stored settings,
        // so it cannot come back on the next start.
        EXPECT_FALSE(read_settings(home.data_dir()).value().pending_self_update) << c.pending;
        launcher.request({{"op", "close"}});
        ASSERT_TRUE(launcher.wait_exit(20s));
    }
}

TEST_F(LifecycleTest, TheRealPageOpensAndIsKeptAsAScreenshot) {
    server.put_file("stable.json", development_envelope(sample_catalog("stable", {sample_app("notes")})));
    home.extra["QUORVEX_TEST_UPDATE_SERVER_URL"] = server.base_url();
    home.extra["QUORVEX_TRUST_CA"] = server.ca_file().string();
    XServer display(true);
    // Loads the program's actual page instead of the test fixture page.
    Launcher launcher(display, home, Launcher::real_page_program());
    ASSERT_TRUE(launcher.wait_event([](const nlohmann::json& e) { return e.value("event", "") == "loaded"; }))
        << launcher.diagnostics();
    // The page asks for the overview at load; once the server has been asked, give it a moment to draw.
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 1; }, 20s));
    std::this_thread::sleep_for(1500ms);
    const nlohmann::json facts = launcher.window_facts();
    EXPECT_EQ(facts.value("title", ""), "Quorvex");
    EXPECT_EQ(facts.value("uri", ""), "quorvex://App.Quorvex.invalid/index.html");
    const std::filesystem::path artefacts = QUORVEX_BINARY_DIR "/test-artifacts";
    std::filesystem::create_directories(artefacts);
    const nlohmann::json shot =
        launcher.request({{"op", "snapshot"}, {"path", (artefacts / "quorvex-window.png").string()}});
    EXPECT_TRUE(shot.value("ok", false)) << shot;
    // A size above 1000 bytes is a loose check that the snapshot holds a real image and not an
    // empty file.
    EXPECT_GT(std::filesystem::file_size(artefacts / "quorvex-window.png"), 1000u);
}

TEST(StartFailure, NoDisplayEndsWithTheStartText) {
    LauncherHome home;
    auto environment = home.environment("");
    // With both display variables empty, the program cannot open a window; it must abort with
    // SIGABRT after writing the start text to stderr.
    environment["DISPLAY"] = "";
    environment["WAYLAND_DISPLAY"] = "";
    ChildProcess launcher(Launcher::default_program(), {}, environment, home.root() / "nodisplay");
    const auto end = launcher.wait(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGABRT);
    EXPECT_TRUE(
        read_text_file(home.root() / "nodisplay.err").starts_with("Quorvex konnte nicht gestartet werden: "))
        << read_text_file(home.root() / "nodisplay.err");
}

TEST(StartFailure, AnInvalidBuiltInKeyEndsBeforeAnyWindow) {
    LauncherHome home;
    XServer display(false);
    // A key file holding nothing but a format field is not a valid built-in key.
    write_text_file(home.root() / "bad-key.json", "{\"format\": 1}");
    home.extra["QUORVEX_TEST_KEY_FILE"] = (home.root() / "bad-key.json").string();
    Launcher launcher(display, home);
    const auto end = launcher.wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGABRT);
    EXPECT_NE(launcher.error_output().find("Der eingebaute Update-Schlüssel ist ungültig."),
              std::string::npos)
        << launcher.diagnostics();
    // The wait of 0 ms only searches events already recorded, so no "window" event may have been
    // reported before the abort.
    EXPECT_FALSE(
        launcher.wait_event([](const nlohmann::json& e) { return e.value("event", "") == "window"; }, 0ms));
}

}  // namespace
}  // namespace quorvex::test
