// The launcher's Windows window under Wine. Wine cannot run the WebView2 runtime, so the tests' program
// (quorvex-test.exe: the same start-up, with the stand-in engine of tests/webview2/fake_engine in place of
// Microsoft's loader) is driven through its control pipe: the tests raise the engine's events and read
// what the host answered. The real window, its messages, DPI, placement and the single-instance hand-over
// are Wine's own. The real program, quorvex.exe, runs too, with Microsoft's loader and no runtime.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on
#include <WebView2.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/host.hpp"
#include "framework/asset_origin.hpp"
#include "main/app_context.hpp"
#include "support/catalog_samples.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"
#include "support/user_state_lock.hpp"
#include "support/window_state_record.hpp"
#include "window_program.hpp"

namespace quorvex::test {
namespace {

// The origin the host serves its pages from; the resource filter, the navigation rules and the
// bridge's source checks below are all measured against it.
const std::string origin = "https://app.quorvex.invalid";

// The shell allocates the returned path; it is copied into a std::filesystem::path first and then
// freed with CoTaskMemFree.
std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) throw std::runtime_error("no known folder");
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    return folder;
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes the parent folders first and replaces any file already there.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Wine takes the system's DPI from this value when a program starts; 96 is 100 %.
class ScreenScale {
public:
    // Keeps the earlier LogPixels value, or notes that there was none, so the destructor can
    // restore it or delete it again. Only programs started while the object lives see the new DPI.
    explicit ScreenScale(DWORD dpi) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &m_key, nullptr);
        DWORD size = sizeof m_before;
        m_had = ::RegQueryValueExW(m_key, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&m_before),
                                   &size) == ERROR_SUCCESS;
        ::RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    ScreenScale(const ScreenScale&) = delete;
    ScreenScale& operator=(const ScreenScale&) = delete;
    ~ScreenScale() {
        if (m_had) {
            ::RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_before),
                             sizeof m_before);
        } else {
            ::RegDeleteValueW(m_key, L"LogPixels");
        }
        ::RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    DWORD m_before = 0;
    bool m_had = false;
};

// The inner size a window asking for `width` x `height` logical pixels gets at `dpi`: all of it, or as much
// as the system's largest window (the screen and the frame; never less than the window's minimum) allows.
// Wine's null display driver has a screen of 1024 x 768, smaller than the launcher's window at every scale.
nlohmann::json granted_inner(const nlohmann::json& window, int width, int height, UINT dpi) {
    // frame grows from an empty client rectangle, so its width and height are what the border and
    // title bar take at dpi. Example at 96 dpi with a largest window of 1040 x 800 and a frame of
    // 16 x 40: a request for 1120 x 820 is granted [min(1120, 1024), min(820, 760)] = [1024, 760].
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    // The larger of max_track and min_track, because a window is never made smaller than its
    // minimum, even on a smaller screen.
    const int largest_width = std::max(window["max_track"][0].get<int>(), window["min_track"][0].get<int>());
    const int largest_height = std::max(window["max_track"][1].get<int>(), window["min_track"][1].get<int>());
    // MulDiv scales logical pixels to device pixels with rounding, so 1120 at 144 dpi is 1680.
    return nlohmann::json::array({std::min(::MulDiv(width, static_cast<int>(dpi), 96),
                                           largest_width - static_cast<int>(frame.right - frame.left)),
                                  std::min(::MulDiv(height, static_cast<int>(dpi), 96),
                                           largest_height - static_cast<int>(frame.bottom - frame.top))});
}

class WindowTest : public ::testing::Test {
protected:
    // Each test starts with no saved window state. The key file and the update server address
    // reach every program started later through m_extra.
    void SetUp() override {
        m_data = known_folder(FOLDERID_LocalAppData) / "de.quorvex.quorvex";
        m_state_file = known_folder(FOLDERID_RoamingAppData) / "de.quorvex.quorvex" / ".window-state.json";
        std::filesystem::remove(m_state_file);
        write_text(m_scratch.path() / "key.json", development_key_file());
        m_extra["QUORVEX_TEST_KEY_FILE"] = platform::path_to_utf8(m_scratch.path() / "key.json");
        m_extra["QUORVEX_TEST_UPDATE_SERVER_URL"] = "https://localhost:9";
    }

    // Each start sends standard error to its own numbered file in the scratch folder, so several
    // starts in one test keep each other's output.
    std::unique_ptr<WindowProgram> start(bool control = true) {
        auto program = std::make_unique<WindowProgram>(
            QUORVEX_TEST_PROGRAM, m_extra,
            m_scratch.path() / ("error-" + std::to_string(++m_starts) + ".txt"), control);
        return program;
    }

    // Starts the tests' program and waits until its page has been asked for.
    std::unique_ptr<WindowProgram> start_shown() {
        // EXPECT rather than ASSERT, so a start that never shows still hands the program back for
        // the caller's own checks. It counts as shown once the fake webview has at least one
        // navigation and the host's window answers.
        auto program = start();
        EXPECT_TRUE(program->connected());
        EXPECT_TRUE(eventually(
            [&] {
                const auto facts = program->request({{"op", "engine"}});
                return facts.contains("webview") && !facts["webview"]["navigations"].empty() &&
                       !program->request({{"op", "window"}}).is_null();
            },
            30s));
        return program;
    }

    // Sends one page call as the page at `source` would and waits for the answer with its number.
    nlohmann::json call(WindowProgram& program, const std::string& source, const nlohmann::json& message) {
        program.request({{"op", "message"}, {"uri", source}, {"text", message.dump()}});
        nlohmann::json answer;
        eventually(
            [&] {
                const nlohmann::json facts = program.request({{"op", "engine"}});
                if (!facts.contains("webview")) return false;
                for (const auto& posted : facts["webview"]["posted"]) {
                    // Matched by id, so the earlier answers still listed in posted are passed
                    // over.
                    if (posted.is_object() && posted.value("id", nlohmann::json()) == message["id"]) {
                        answer = posted;
                        return true;
                    }
                }
                return false;
            },
            20s);
        return answer.is_object() ? answer.value("answer", nlohmann::json()) : nlohmann::json();
    }

    // Text that does not parse gives a discarded value, so contains checks on it simply fail
    // instead of throwing.
    nlohmann::json saved_state() { return nlohmann::json::parse(read_text(m_state_file), nullptr, false); }

    // The close goes through the control channel as a posted WM_CLOSE. The result is true only
    // when the process ends within 20 s with expected.
    bool close_and_wait(WindowProgram& program, DWORD expected = 0) {
        program.request({{"op", "close"}});
        const auto end = program.wait_exit(20s);
        return end && *end == expected;
    }

    UserStateLock m_lock;
    TemporaryDirectory m_scratch;
    std::filesystem::path m_data;
    std::filesystem::path m_state_file;
    std::map<std::string, std::string> m_extra;
    // m_starts numbers the error files. m_next_call gives BusyWindowTest's progress calls ids that
    // never repeat within one test.
    int m_starts = 0;
    int m_next_call = 0;
};

TEST_F(WindowTest, TheStartPageComesFromTheAssetTableWithThePolicyAndTheGuardsAreSet) {
    auto program = start_shown();
    const auto facts = program->request({{"op", "engine"}});
    const auto& webview = facts["webview"];
    // Exactly one navigation, to the start page at the origin.
    EXPECT_EQ(webview["navigations"], nlohmann::json::array({origin + "/index.html"}));
    EXPECT_EQ(webview["source"], origin + "/index.html");
    EXPECT_EQ(webview["filters"],
              nlohmann::json::parse(R"([{"uri": "https://app.quorvex.invalid/*", "context": 0}])"));
    EXPECT_EQ(facts["user_data_folder"], platform::path_to_utf8(m_data / "webview"));
    // Nothing of the browser's own in the program: no developer tools, menus, status bar, keys or host
    // objects.
    EXPECT_EQ(webview["settings"], nlohmann::json::parse(R"({"devTools": false, "contextMenus": false,
        "statusBar": false, "hostObjects": false, "webMessages": true, "acceleratorKeys": false})"));
    ASSERT_EQ(webview["scripts"].size(), 1u);
    const std::string script = webview["scripts"][0];
    EXPECT_NE(script.find("__QUORVEX_INTERNALS__"), std::string::npos);
    EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
    // Each handler is registered exactly once.
    EXPECT_EQ(webview["handlers"], nlohmann::json::parse(R"({"navigation": 1, "frame_navigation": 1,
        "new_window": 1, "permission": 1, "download": 1, "resource": 1, "message": 1})"));
    EXPECT_TRUE(facts["controller"]["visible"]);

    // The header every answer carries, 404s included: the prefix followed by the IPC origin.
    const std::string policy =
        std::string(content_security_policy_prefix) + std::string(framework::ipc_origin);
    struct Case {
        std::string path;
        int context;
        int status;
        std::string type;
        std::string head;
    };
    // A query and a fragment do not change which asset is served; an unknown path and the bare
    // root get a plain 404.
    const std::vector<Case> cases = {
        {"/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "text/html", "<!doctype html>"},
        {"/app.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 200, "text/javascript", ""},
        {"/style.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, 200, "text/css", ""},
        {"/fonts/inter-latin-wght-normal.woff2", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT, 200, "font/woff2",
         "wOF2"},
        {"/index.html?theme=dark#top", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "text/html",
         "<!doctype html>"},
        {"/nicht-da.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 404, "text/plain", "Not Found"},
        {"/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 404, "text/plain", "Not Found"},
    };
    // Each request goes through the host's resource handler with its context. The start of the
    // body is compared without regard to case, and an empty expected head matches any body.
    for (const Case& c : cases) {
        const auto answer =
            program->request({{"op", "request"}, {"uri", origin + c.path}, {"context", c.context}});
        ASSERT_TRUE(answer.is_object() && answer.value("answered", false)) << c.path << answer;
        EXPECT_EQ(answer["status"], c.status) << c.path;
        EXPECT_EQ(answer["headers"]["Content-Type"], c.type) << c.path;
        EXPECT_EQ(answer["headers"]["Content-Security-Policy"], policy) << c.path;
        std::string head = answer["head"];
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char h) { return std::tolower(h); });
        EXPECT_TRUE(head.starts_with([&] {
            std::string lower = c.head;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char l) { return std::tolower(l); });
            return lower;
        }()))
            << c.path << " " << answer["head"];
    }
    // Other hosts are none of the host's business: the engine does not even ask.
    EXPECT_FALSE(program->request({{"op", "request"}, {"uri", "https://example.com/index.html"}})
                     .value("filtered", true));

    // Read from the real window: its title, and whether its class has an icon.
    const auto window = program->request({{"op", "window"}});
    EXPECT_EQ(window["title"], "Quorvex");
    EXPECT_TRUE(window["icon"]);
    EXPECT_TRUE(close_and_wait(*program));
}

TEST_F(WindowTest, ThePageCallsItsCommandsThroughTheBridgeAndNothingElseGetsThrough) {
    auto program = start_shown();
    const std::string page = origin + "/index.html";
    // A successful answer is a string starting with "r". With no action running, progress answers
    // "rnull".
    EXPECT_EQ(call(*program, page, {{"id", 1}, {"command", "progress"}, {"args", nlohmann::json::object()}}),
              "rnull");
    const auto overview =
        call(*program, page, {{"id", 2}, {"command", "overview"}, {"args", {{"refresh", false}}}});
    ASSERT_TRUE(overview.is_string());
    EXPECT_EQ(overview.get<std::string>().substr(0, 1), "r") << overview;
    // The overview answer carries the program's own version as JSON text after the "r".
    EXPECT_NE(overview.get<std::string>().find("\"ownVersion\":\"0.3.0\""), std::string::npos) << overview;

    struct Refused {
        std::string source;
        std::string command;
    };
    // Each call is refused with "e" followed by the not-allowed text. The cases are a command not
    // open to the page, an unknown one, and a known one sent from another host, scheme or port or
    // from a blank page.
    const std::vector<Refused> refused = {
        {page, "plugin:window|get_all_windows"},
        {page, "nicht_da"},
        {"https://example.com/index.html", "progress"},
        {"http://app.quorvex.invalid/index.html", "progress"},
        {"https://app.quorvex.invalid:8443/index.html", "progress"},
        {"about:blank", "progress"},
    };
    // Ids start at 11, apart from 1 and 2 above and 99 below, so call never matches an answer left
    // over from an earlier call.
    int id = 10;
    for (const Refused& r : refused) {
        EXPECT_EQ(call(*program, r.source, {{"id", ++id}, {"command", r.command}}),
                  "e" + command_not_allowed_text(r.command))
            << r.source << " " << r.command;
    }
    // A message without a call number is not taken, and the bridge goes on answering.
    program->request({{"op", "message"}, {"uri", page}, {"text", R"({"command": "progress"})"}});
    EXPECT_EQ(call(*program, page, {{"id", 99}, {"command", "progress"}}), "rnull");
    EXPECT_TRUE(close_and_wait(*program));
}

TEST_F(WindowTest, NavigationsNewWindowsPermissionsAndDownloadsAreRefused) {
    auto program = start_shown();
    struct Navigation {
        std::string uri;
        bool frame;
        bool allowed;
    };
    // Only the origin's page, with or without a fragment, may be navigated to, in the top document
    // and in frames. A look-alike host, another scheme, a file URL and text that is no URL are
    // refused.
    const std::vector<Navigation> navigations = {
        {origin + "/index.html", false, true},
        {origin + "/index.html#x", false, true},
        {"https://example.com/", false, false},
        {"https://app.quorvex.invalid.example.com/", false, false},
        {"about:blank", false, false},
        {"file:///C:/windows/win.ini", false, false},
        {"kein url", false, false},
        {"https://example.com/", true, false},
        {origin + "/index.html", true, true},
    };
    for (const Navigation& n : navigations) {
        EXPECT_EQ(program->request({{"op", "navigate"}, {"uri", n.uri}, {"frame", n.frame}})["allowed"],
                  n.allowed)
            << n.uri << (n.frame ? " (frame)" : "");
    }
    // The last allowed top-level navigation sets the source; the refused ones and the frame
    // navigations leave it unchanged.
    EXPECT_EQ(program->request({{"op", "engine"}})["webview"]["source"], origin + "/index.html#x");

    const auto new_window = program->request({{"op", "new_window"}, {"uri", "https://example.com/"}});
    // Handled, and no new window was made.
    EXPECT_TRUE(new_window["handled"]);
    EXPECT_FALSE(new_window["new_window"]);
    // Each of these kinds is denied for the origin's own page.
    for (const int kind :
         {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
          COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ}) {
        EXPECT_EQ(program->request(
                      {{"op", "permission"}, {"uri", origin + "/index.html"}, {"kind", kind}})["state"],
                  COREWEBVIEW2_PERMISSION_STATE_DENY)
            << kind;
    }
    // A download is cancelled even when it comes from the origin.
    const auto download = program->request({{"op", "download"}, {"uri", origin + "/app.js"}});
    EXPECT_TRUE(download["cancelled"]);
    EXPECT_TRUE(close_and_wait(*program));
}

// An install whose setup download the server holds back for `seconds`, so that the action stays busy.
class BusyWindowTest : public WindowTest {
protected:
    // The catalog lists one app, notes, served by a local update server. The program trusts its
    // certificate authority through QUORVEX_TRUST_CA, and this server replaces WindowTest's update
    // server address.
    void SetUp() override {
        WindowTest::SetUp();
        m_server.put_file("stable.json",
                          development_envelope(sample_catalog("stable", {sample_app("notes")})));
        m_extra["QUORVEX_TEST_UPDATE_SERVER_URL"] = m_server.base_url();
        m_extra["QUORVEX_TRUST_CA"] = platform::path_to_utf8(m_server.ca_file());
    }

    // The setup file answers 404 only after the delay, so the install stays busy for about that
    // long and then ends.
    void hold_setup_back(double seconds) {
        Misbehaviour slow;
        slow.status = 404;
        slow.head_delay_seconds = seconds;
        m_server.set_misbehaviour("/files/notes/1.2.3/setup.exe", slow);
    }

    // Sends install_app as a page message without waiting for its answer (id 500). It then polls
    // progress until the answer is no longer "rnull", that is, until the action shows as running.
    bool start_install(WindowProgram& program) {
        const std::string page = origin + "/index.html";
        program.request({{"op", "message"},
                         {"uri", page},
                         {"text", nlohmann::json{{"id", 500},
                                                 {"command", "install_app"},
                                                 {"args", {{"id", "notes"}, {"version", "1.2.3"}}}}
                                      .dump()}});
        return eventually(
            [&] {
                return call(program, page, {{"id", ++m_next_call}, {"command", "progress"}}) != "rnull";
            },
            30s);
    }

    // Polls for up to 40 s until progress is back to "rnull".
    bool wait_idle(WindowProgram& program) {
        return eventually(
            [&] {
                return call(program, origin + "/index.html",
                            {{"id", ++m_next_call}, {"command", "progress"}}) == "rnull";
            },
            40s);
    }

    UpdateServer m_server;
};

TEST_F(BusyWindowTest, TheCloseIsRefusedWhileAnActionRunsAndEndsTheProgramAfterwards) {
    hold_setup_back(4);
    auto program = start_shown();
    ASSERT_TRUE(start_install(*program));
    // The system's own close, as the title bar's button sends it.
    const auto window = program->request({{"op", "window"}});
    const auto handle = reinterpret_cast<HWND>(window["handle"].get<std::uintptr_t>());
    ::PostMessageW(handle, WM_CLOSE, 0, 0);
    // Gives the host half a second to handle the posted close before checking that the process
    // still runs and the window is still visible.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(program->wait_exit(0ms));
    EXPECT_TRUE(program->request({{"op", "window"}}).value("visible", false));

    // Once the action is idle, the same close ends the program with 0 and writes the window state.
    ASSERT_TRUE(wait_idle(*program));
    ::PostMessageW(handle, WM_CLOSE, 0, 0);
    const auto end = program->wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);
    // ordered_json keeps the file's key order, so the check covers the order the keys are written
    // in, not only that they are there.
    const auto state = nlohmann::ordered_json::parse(read_text(m_state_file), nullptr, false);
    ASSERT_TRUE(state.contains("main")) << read_text(m_state_file);
    std::vector<std::string> keys;
    for (const auto& item : state["main"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                              "visible", "decorated", "fullscreen"}));
    // No state was saved before this start, so the window asked for its default 1120 x 820 at 96
    // dpi, capped by the screen.
    EXPECT_EQ(state["main"]["width"], granted_inner(window, 1120, 820, 96)[0]);
    EXPECT_EQ(state["main"]["height"], granted_inner(window, 1120, 820, 96)[1]);
}

TEST_F(BusyWindowTest, AnExitRequestFromAnotherThreadEndsTheLoopWithItsCodePastTheCloseGuard) {
    hold_setup_back(10);
    auto program = start_shown();
    ASSERT_TRUE(start_install(*program));
    // request_exit is answered on the plugin's reader thread and gives true. The program still
    // ends with code 7 while the action runs, and it saves its window state.
    EXPECT_EQ(program->request({{"op", "request_exit"}, {"code", 7}}), true);
    const auto end = program->wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 7u);
    EXPECT_TRUE(saved_state().contains("main"));
}

TEST_F(WindowTest, TheWindowStateIsWrittenAtTheEndAndAppliedAtTheNextStart) {
    const auto record = window_state_record;
    struct Case {
        std::string label;
        std::optional<std::string> file;
        int width;
        int height;
        std::optional<std::pair<int, int>> position;
        bool maximized;
    };
    // Each case gives the file written before the start (none when missing), the inner size and
    // outer position expected, and whether the window is maximised. 300 x 200 is below the minimum
    // and grows to 560 x 560. A position beyond every monitor is not used. For a maximised window
    // only the flag is checked.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 1120, 820, std::nullopt, false},
        {"malformed", "{\"main\": {\"width\": 700", 1120, 820, std::nullopt, false},
        {"moved and resized", record(900, 640, 200, 150, false), 900, 640, std::pair{200, 150}, false},
        {"below the minimum", record(300, 200, 10, 10, false), 560, 560, std::pair{10, 10}, false},
        {"on no monitor", record(900, 640, 9000, 9000, false), 900, 640, std::nullopt, false},
        {"maximised", record(900, 640, 200, 150, true), 0, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Every case starts from its own file; the state the previous case saved is removed first.
        std::filesystem::remove(m_state_file);
        if (c.file) write_text(m_state_file, *c.file);
        auto program = start_shown();
        const auto window = program->request({{"op", "window"}});
        EXPECT_EQ(window.value("maximized", false), c.maximized) << c.label << window;
        if (!c.maximized) {
            EXPECT_EQ(window["inner"], granted_inner(window, c.width, c.height, 96)) << c.label << window;
        }
        if (c.position) {
            EXPECT_EQ(window["outer"][0], c.position->first) << c.label << window;
            EXPECT_EQ(window["outer"][1], c.position->second) << c.label << window;
        } else if (!c.maximized) {
            // Where the system puts a new window: on the screen, not at the saved place.
            EXPECT_LT(window["outer"][0].get<int>(), 4000) << c.label << window;
            // The bound lies past the 1024 x 768 screen and far below the saved 9000.
            EXPECT_LT(window["outer"][1].get<int>(), 4000) << c.label << window;
        }
        ASSERT_TRUE(close_and_wait(*program)) << c.label;
        // What is saved is the size the window got, not the size the file asked for: 300 x 200
        // comes back as 560 x 560.
        const auto saved = saved_state();
        ASSERT_TRUE(saved.contains("main")) << c.label << read_text(m_state_file);
        EXPECT_EQ(saved["main"]["maximized"], c.maximized) << c.label;
        if (!c.maximized) {
            EXPECT_EQ(saved["main"]["width"], granted_inner(window, c.width, c.height, 96)[0]) << c.label;
            EXPECT_EQ(saved["main"]["height"], granted_inner(window, c.width, c.height, 96)[1]) << c.label;
        }
    }
}

TEST_F(WindowTest, ASecondStartHandsOverBringsTheWindowBackAndEndsWithZero) {
    auto first = start_shown();
    // Minimised first, so bringing it back shows both in minimized and in foreground.
    first->request({{"op", "minimize"}});
    ASSERT_TRUE(eventually(
        [&] {
            return first->request({{"op", "window"}}).value("minimized", false);
        },
        10s));
    {
        // Started without a control pipe. As the second instance it hands over to the first and
        // then ends on its own with 0.
        WindowProgram second(QUORVEX_TEST_PROGRAM, m_extra, m_scratch.path() / "second.txt", false);
        const auto end = second.wait_exit(20s);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, 0u);
    }
    EXPECT_TRUE(eventually(
        [&] {
            const auto window = first->request({{"op", "window"}});
            return !window.value("minimized", true) && window.value("foreground", false);
        },
        10s))
        << first->request({{"op", "window"}});
    // The hand-over also moved focus into the engine, as counted by the fake controller.
    EXPECT_GT(first->request({{"op", "engine"}})["controller"]["focus_moves"].get<int>(), 0);
    EXPECT_TRUE(close_and_wait(*first));
}

TEST_F(WindowTest, SizesAreLogicalPixelsAtEveryScale) {
    // Each pass sets LogPixels before its programs start; scale puts the old value back when the
    // pass ends.
    for (const UINT dpi : {96u, 144u, 192u}) {
        ScreenScale scale(dpi);
        const int factor = static_cast<int>(dpi);
        // The window asks for 1120 x 820 and gets what the screen allows.
        {
            std::filesystem::remove(m_state_file);
            auto program = start_shown();
            const auto window = program->request({{"op", "window"}});
            EXPECT_EQ(window["dpi"], dpi) << window;
            const auto inner = granted_inner(window, 1120, 820, dpi);
            EXPECT_EQ(window["inner"], inner) << dpi << window;
            // The minimum is 560 x 560 logical client pixels turned into a window size at dpi: at
            // 144 dpi, 840 x 840 plus the frame.
            RECT least{0, 0, ::MulDiv(560, factor, 96), ::MulDiv(560, factor, 96)};
            ::AdjustWindowRectExForDpi(&least, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
            EXPECT_EQ(window["min_track"],
                      nlohmann::json::array({least.right - least.left, least.bottom - least.top}))
                << dpi << window;
            // The webview fills the inner area.
            EXPECT_EQ(program->request({{"op", "engine"}})["controller"]["bounds"],
                      nlohmann::json::array({0, 0, inner[0], inner[1]}))
                << dpi;
            // The saved width is the granted inner width scaled back to logical pixels: 1680
            // device pixels at 144 dpi are saved as 1120.
            ASSERT_TRUE(close_and_wait(*program)) << dpi;
            // The file keeps logical pixels.
            EXPECT_EQ(saved_state()["main"]["width"], ::MulDiv(inner[0].get<int>(), 96, factor)) << dpi;
        }
        // The smallest window fits at every scale (a window is never smaller than its minimum), so its size
        // shows in full: 560 x 560 logical pixels are 560, 840 and 1120 pixels square.
        {
            // A saved state at exactly the minimum, so no cap applies and the inner size is 560
            // scaled by dpi.
            write_text(m_state_file, R"({"main": {"width": 560, "height": 560, "x": 0, "y": 0, "prev_x": 0,
                "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
            auto program = start_shown();
            const auto window = program->request({{"op", "window"}});
            const int side = ::MulDiv(560, factor, 96);
            EXPECT_EQ(window["inner"], nlohmann::json::array({side, side})) << dpi << window;
            ASSERT_TRUE(close_and_wait(*program)) << dpi;
            // 560 comes back exactly at every scale: 840 at 144 dpi and 1120 at 192 dpi both scale
            // back without rounding.
            EXPECT_EQ(saved_state()["main"]["width"], 560) << dpi;
            EXPECT_EQ(saved_state()["main"]["height"], 560) << dpi;
        }
    }
}

// The dialog windows of process `id` and every text in them (the dialog's title and its controls').
std::vector<std::pair<HWND, std::wstring>> dialogs_of(DWORD id) {
    // Handed to the callbacks through LPARAM: the process id to match and the dialogs found so
    // far.
    struct Search {
        DWORD id;
        std::vector<std::pair<HWND, std::wstring>> found;
    } search{id, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* found = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t class_name[64] = {};
            ::GetClassNameW(window, class_name, 64);
            // #32770 is the system's dialog class; only visible dialogs owned by process id count.
            if (owner != found->id || std::wstring_view(class_name) != L"#32770" ||
                !::IsWindowVisible(window)) {
                return TRUE;
            }
            std::wstring texts;
            // The callback cannot capture, so add is passed by address and called through its own
            // type to append to texts.
            const auto add = [&texts](HWND each) {
                wchar_t text[2048] = {};
                ::GetWindowTextW(each, text, 2048);
                texts += text;
                texts += L"\n";
            };
            add(window);
            ::EnumChildWindows(
                window,
                [](HWND child, LPARAM each) -> BOOL {
                    (*reinterpret_cast<decltype(add)*>(each))(child);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&add));
            // The text is the dialog's title followed by each control's text, each ending in a
            // newline, in the order the controls are listed.
            found->found.emplace_back(window, texts);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(WindowsProgram, IsAGuiProgramThatLoadsMicrosoftsLoaderAtRunTime) {
    const std::string image = read_text(QUORVEX_PROGRAM);
    // The headers are copied out of the file's bytes, and each read is checked to stay inside the
    // file.
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, image.data(), sizeof dos);
    ASSERT_LT(static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
    IMAGE_NT_HEADERS64 headers{};
    std::memcpy(&headers, image.data() + dos.e_lfanew, sizeof headers);
    // No console window opens with it.
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // The loader is no import of the program, which loads it at run time from its own folder.
    const HMODULE program = ::LoadLibraryExW(std::filesystem::path(QUORVEX_PROGRAM).c_str(), nullptr,
                                             DONT_RESOLVE_DLL_REFERENCES);
    // Mapped as an image without resolving its imports, so the import table can be read without
    // loading the DLLs it names.
    ASSERT_NE(program, nullptr);
    // Once the image is mapped, an RVA is an offset from the base, which is not true of the file
    // bytes read above.
    const auto* base = reinterpret_cast<const BYTE*>(program);
    const auto* mapped = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY imports = mapped->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    // The import directory is a row of descriptors ended by one whose Name is 0; each Name is the
    // RVA of a DLL name, lowered before it is compared.
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        std::string name = reinterpret_cast<const char*>(base + entry->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    ::FreeLibrary(program);
    // comctl32 is imported directly; the WebView2 loader is not among the imports.
    EXPECT_NE(std::find(names.begin(), names.end(), "comctl32.dll"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "webview2loader.dll"), names.end());
}

TEST_F(WindowTest, TheProgramWithoutARuntimeSaysWhatIsMissingInOneDialog) {
    // The real program: Microsoft's loader beside it, no runtime on this machine.
    ASSERT_TRUE(
        std::filesystem::exists(std::filesystem::path(QUORVEX_PROGRAM).parent_path() / "WebView2Loader.dll"));
    WindowProgram program(QUORVEX_PROGRAM, {}, m_scratch.path() / "no-runtime.txt", false);
    std::vector<std::pair<HWND, std::wstring>> dialogs;
    // Waits up to 60 s for a dialog of this process. The failure message says whether the program
    // has ended or still runs.
    ASSERT_TRUE(eventually([&] { return !(dialogs = dialogs_of(program.id())).empty(); }, 60s))
        << "no dialog; the program " << (program.wait_exit(0ms) ? "ended" : "runs");
    ASSERT_EQ(dialogs.size(), 1u);
    const std::string text = platform::from_wide(dialogs[0].second);
    // The first line is the dialog's title, and the controls' texts follow it.
    EXPECT_TRUE(text.starts_with("Quorvex\n")) << text;
    EXPECT_NE(text.find("Die Microsoft Edge WebView2-Laufzeit fehlt."), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos)
        << text;
    EXPECT_FALSE(program.wait_exit(0ms)) << "the program ends only once the dialog is closed";

    ::PostMessageW(dialogs[0].first, WM_COMMAND, IDCLOSE, 0);
    // IDCLOSE, posted as a command, closes the dialog; only then does the program end.
    const auto end = program.wait_exit(20s);
    ASSERT_TRUE(end) << "the program goes on after its dialog";
    // An abnormal end, as before, and no second dialog on the way out.
    EXPECT_EQ(*end, 3u);
    // Standard error holds exactly this one line, ending in CRLF.
    EXPECT_EQ(
        read_text(m_scratch.path() / "no-runtime.txt"),
        "Die Anwendung konnte nicht eingerichtet werden: Die Microsoft Edge WebView2-Laufzeit ist nicht "
        "installiert.\r\n");
}

TEST_F(WindowTest, AnEngineThatFailsToStartIsShownWithTheStartText) {
    m_extra["QUORVEX_TEST_ENVIRONMENT_RESULT"] = "0x80070005";
    WindowProgram program(QUORVEX_TEST_PROGRAM, m_extra, m_scratch.path() / "failing.txt", false);
    std::vector<std::pair<HWND, std::wstring>> dialogs;
    ASSERT_TRUE(eventually([&] { return !(dialogs = dialogs_of(program.id())).empty(); }, 60s));
    ASSERT_EQ(dialogs.size(), 1u);
    const std::string text = platform::from_wide(dialogs[0].second);
    EXPECT_NE(text.find("Quorvex konnte nicht gestartet werden"), std::string::npos) << text;
    EXPECT_NE(
        text.find("Die Anwendung konnte nicht eingerichtet werden: Die WebView2-Umgebung lässt sich nicht "
                  "anlegen (0x80070005"),
        std::string::npos)
        << text;
    ::PostMessageW(dialogs[0].first, WM_COMMAND, IDCLOSE, 0);
    // The same ending as with a missing runtime: code 3 once the dialog is closed.
    const auto end = program.wait_exit(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 3u);
}

}  // namespace
}  // namespace quorvex::test
