// The framework's shared core over a fake engine: the rules every engine inherits (plugins and their order,
// the setup hook, the exit request, the page's calls and their check, the close guard's event, the window
// state) without a window system. The fake engine runs its loop as a queue of work on the test's thread.
#include "framework/app_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/bridge.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::framework {

// Declared ahead so the pointer below can name the fake application before its class is written
// out.
class FakeApp;

namespace {

// The application the last `make_application` made, for the test to drive.
FakeApp* made = nullptr;

}  // namespace

// A window without a window system: each change of size, place, maximising or showing is written
// as a text step, so a test can compare the order in which the core applied them.
class FakeWindow final : public EngineWindow {
public:
    FakeWindow(App& app, WindowConfig config) : m_app(app), m_config(std::move(config)) {}

    const std::string& label() const override { return m_config.label; }
    const WindowConfig& config() const override { return m_config; }
    App& application() override { return m_app; }
    // Both always report success and leave no step, so they never show in a test's expected steps.
    bool unminimize() override { return true; }
    bool set_focus() override { return true; }
    // Hands back `now` as it stands; the window-state test writes into `now` directly and then
    // sends an event, which is how a move by the user is simulated.
    WindowGeometry geometry() const override { return now; }
    void set_size(int width, int height) override {
        now.width = width;
        now.height = height;
        // The step text is fixed: set_size(900, 700) gives "size 900x700", the form the
        // window-state cases compare against.
        steps.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void move_to(int x, int y) override {
        now.x = x;
        now.y = y;
        steps.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void maximize() override {
        now.maximized = true;
        steps.push_back("maximize");
    }
    void open() override {
        now.visible = true;
        steps.push_back("open");
    }

    // Starts at 0,0 with no size and not maximised.
    WindowGeometry now{0, 0, 0, 0, false, false, false, false, true};
    // Every call in order, read by a test through fake_window(label).steps.
    std::vector<std::string> steps;

private:
    App& m_app;
    WindowConfig m_config;
};

// The loop is a queue: work posted from any thread runs on the thread that runs the loop, in order.
class FakeApp final : public AppCore {
public:
    explicit FakeApp(AppParts parts) : AppCore(std::move(parts)) {}

    // One 1920x1080 screen at the origin unless a test changes it; the window-state case at x 5000
    // lies off this screen and so gets no move.
    std::vector<Rectangle> monitors() const override { return screens; }

    // Every window comes from make_window below, so the cast to FakeWindow holds for any label
    // that has a window.
    FakeWindow& fake_window(std::string_view label) { return dynamic_cast<FakeWindow&>(*find_window(label)); }

    std::vector<Rectangle> screens{{0, 0, 1920, 1080}};
    // Set as the loop starts; the grant test checks that every answer arrived on this thread.
    std::thread::id loop_thread;
    // Runs on the loop's thread once the setup hook has run: the test's own steps inside the loop.
    std::function<void(FakeApp&)> in_loop;

protected:
    // Records its thread, lets the test's steps run once, then runs posted work in order until an
    // exit has been asked for and the queue is empty.
    void run_loop() override {
        loop_thread = std::this_thread::get_id();
        loop_ready();
        if (in_loop) {
            in_loop(*this);
        }
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers both a wake-up with nothing to do and a notify that came
                // before this wait began.
                m_ready.wait(lock, [&] { return m_quit || !m_queue.empty(); });
                // Woken with an empty queue means only that quit was set, so the loop ends.
                if (m_queue.empty()) {
                    return;
                }
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs outside the lock, so the work may itself post more work or quit without
            // blocking on m_mutex.
            work();
            std::lock_guard lock(m_mutex);
            // Checked after each piece: work queued before the quit still runs, and the loop ends
            // only once the queue is drained.
            if (m_quit && m_queue.empty()) {
                return;
            }
        }
    }

    // Sets the flag under the lock and wakes the loop; pending work is not dropped.
    void quit_loop() override {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_ready.notify_all();
    }

    // Callable from any thread; it never refuses, and work runs first in, first out.
    bool post_to_main_thread(std::function<void()> work) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
        m_ready.notify_all();
        return true;
    }

    // Each window is a FakeWindow bound to this application, which fake_window relies on.
    std::expected<std::unique_ptr<EngineWindow>, std::string> make_window(
        const WindowConfig& config) override {
        return std::make_unique<FakeWindow>(*this, config);
    }

private:
    // Guards the queue and the quit flag; m_ready is notified on both.
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
};

// The engine's factory for these tests: each call replaces `made`, so a test reads it right after
// building its application.
std::expected<std::unique_ptr<AppCore>, std::string> make_application(AppParts parts) {
    auto app = std::make_unique<FakeApp>(std::move(parts));
    made = app.get();
    return app;
}

namespace {

// A plugin that writes what it sees into a shared log, and may end the build or fail.
class LoggingPlugin final : public Plugin {
public:
    // The default outcome, an empty optional, lets the build go on; an int ends it with that exit
    // code; an error makes the build fail with that text.
    LoggingPlugin(std::string name, std::vector<std::string>& log,
                  std::expected<std::optional<int>, std::string> outcome = std::optional<int>())
        : m_name(std::move(name)), m_log(log), m_outcome(std::move(outcome)) {}

    // Logs before answering, so the log shows which plugins were reached, including one that
    // fails.
    std::expected<std::optional<int>, std::string> initialize(App&) override {
        m_log.push_back(m_name + " initialize");
        return m_outcome;
    }
    void window_created(Window& window) override { m_log.push_back(m_name + " created " + window.label()); }
    // Only close requests and destruction are logged; resizes and moves leave no trace in the
    // expected logs.
    void window_event(Window&, const WindowEvent& event) override {
        if (event.kind == WindowEvent::Kind::close_requested) {
            m_log.push_back(m_name + " close requested");
        } else if (event.kind == WindowEvent::Kind::destroyed) {
            m_log.push_back(m_name + " destroyed");
        }
    }
    void exit(App&) override { m_log.push_back(m_name + " exit"); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    std::expected<std::optional<int>, std::string> m_outcome;
};

// As in the program, an application is never destroyed: command threads may still end after its loop.
RunningApplication& keep(std::unique_ptr<RunningApplication> application) {
    // Allocated with new and never freed, so a kept application outlives the test and any thread
    // that still touches it.
    static auto* kept = new std::vector<std::unique_ptr<RunningApplication>>;
    kept->push_back(std::move(application));
    return *kept->back();
}

// The main window gets grants for "overview" and "unknown" only; "progress" has none, which is
// what the "no grant" case relies on.
AppContext context_with_grants() {
    AppContext context;
    context.config = AppConfig{"Quorvex", "0.3.0", "de.quorvex.quorvex", "default-src 'self'"};
    Manifest manifest{"__app-acl__",
                      {{"allow-overview", {"overview"}, {}}, {"allow-unknown", {"unknown"}, {}}}};
    context.manifests = {manifest};
    context.grants = resolve_grants(
        context.manifests,
        {{"main-window", {"main"}, {"__app-acl__:allow-overview", "__app-acl__:allow-unknown"}}});
    return context;
}

// The 560 minimums are why the saved 300x200 state is applied as 560x560.
WindowConfig main_window() {
    WindowConfig config;
    config.label = "main";
    config.start_page = "index.html";
    config.width = 1120;
    config.height = 820;
    config.min_width = 560;
    config.min_height = 560;
    return config;
}

TEST(AppCore, PluginsStartInRegistrationOrderAndASecondStartEndsTheBuild) {
    std::vector<std::string> log;
    bool setup_ran = false;
    ApplicationBuilder builder;
    // The first plugin answers with exit code 0, as a second running instance would: the build
    // succeeds but nothing after that plugin runs.
    builder.plugin(std::make_unique<LoggingPlugin>("single instance", log, std::optional<int>(0)))
        .plugin(std::make_unique<LoggingPlugin>("window state", log))
        .setup([&](App&) -> std::expected<void, std::string> {
            setup_ran = true;
            return {};
        });
    auto application = builder.build(context_with_grants());
    ASSERT_TRUE(application) << application.error();
    // Set after the build so it fails the test only if run() enters the loop anyway.
    made->in_loop = [](FakeApp& running) {
        ADD_FAILURE() << "the loop of a second start ran";
        running.request_exit(1);
    };
    // A second start: the exit code comes back at once, nothing after the plugin runs, no hook, no exit
    // event.
    EXPECT_EQ((*application)->run(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"single instance initialize"});
    EXPECT_FALSE(setup_ran);

    log.clear();
    ApplicationBuilder failing;
    // The build stops at the failing plugin: "last" is never initialised and no exit event is sent
    // to the two before it.
    failing.plugin(std::make_unique<LoggingPlugin>("first", log))
        .plugin(std::make_unique<LoggingPlugin>("broken", log, std::unexpected(std::string("kaputt"))))
        .plugin(std::make_unique<LoggingPlugin>("last", log));
    auto failed = failing.build(context_with_grants());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "kaputt");
    EXPECT_EQ(log, (std::vector<std::string>{"first initialize", "broken initialize"}));
}

TEST(AppCore, TheSetupHookRunsOnceBeforeAnyWindowAndTheLastWindowEndsTheLoop) {
    std::vector<std::string> log;
    int hook_runs = 0;
    ApplicationBuilder builder;
    builder.plugin(std::make_unique<LoggingPlugin>("a", log))
        .plugin(std::make_unique<LoggingPlugin>("b", log))
        .setup([&](App& app) -> std::expected<void, std::string> {
            ++hook_runs;
            // Proves the hook runs before any window exists.
            log.push_back(app.window("main") == nullptr ? "hook, no window" : "hook, a window");
            return app.create_window(main_window());
        });
    auto application = builder.build(context_with_grants());
    ASSERT_TRUE(application) << application.error();
    FakeApp& app = *made;
    app.in_loop = [&](FakeApp& running) {
        FakeWindow& window = running.fake_window("main");
        // The window's last step is "open", so it is already shown when the test's steps start.
        log.push_back("window " + window.steps.back());
        // A second window under a label already in use is refused.
        EXPECT_FALSE(running.create_window(main_window())) << "a second window of the same label";
        // Closing the only window sends destroyed to each plugin, then ends the loop, and only
        // then do the plugins see exit.
        running.window_closed(window);
        // The window object lives on until the event it closes in has returned.
        EXPECT_EQ(running.window("main"), nullptr);
    };
    EXPECT_EQ((*application)->run(), 0);
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a initialize", "b initialize", "hook, no window",
                                             "a created main", "b created main", "window open", "a destroyed",
                                             "b destroyed", "a exit", "b exit"}));
    // Once run() has returned, an exit request is refused.
    EXPECT_FALSE(app.request_exit(1)) << "the loop has ended";
}

TEST(AppCore, TheFirstExitRequestWinsPastTheCloseGuardAndNoneAfterTheLoop) {
    std::vector<std::string> log;
    ApplicationBuilder builder;
    builder.plugin(std::make_unique<LoggingPlugin>("plugin", log))
        .on_window_event([&](Window&, WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::close_requested) {
                log.push_back("guard asked");
                event.prevent_close();
            }
        })
        .setup([](App& app) { return app.create_window(main_window()); });
    auto application = builder.build(context_with_grants());
    ASSERT_TRUE(application) << application.error();
    FakeApp& app = *made;
    app.in_loop = [&](FakeApp& running) {
        // The guard keeps the window; a command's task then asks for the exit from its own thread.
        EXPECT_FALSE(running.close_requested(running.fake_window("main")));
        // Both requests are accepted, yet run() returns 7: the first code is kept and the later
        // one does not replace it.
        std::thread task([&] {
            EXPECT_TRUE(running.request_exit(7));
            EXPECT_TRUE(running.request_exit(9));
        });
        task.join();
    };
    EXPECT_EQ(keep(std::move(*application)).run(), 7);
    EXPECT_EQ(log, (std::vector<std::string>{"plugin initialize", "plugin created main",
                                             "plugin close requested", "guard asked", "plugin exit"}));
    // No exit request is accepted after the loop has ended.
    EXPECT_FALSE(app.request_exit(0));
}

// Collects the answer text the core sends back, and on which thread it came.
struct Answers {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
};

class RecordingChannel final : public AnswerChannel {
public:
    explicit RecordingChannel(Answers& answers) : m_answers(answers) {}
    void send(std::string answer) override {
        std::lock_guard lock(m_answers.mutex);
        m_answers.texts.push_back(std::move(answer));
        m_answers.threads.push_back(std::this_thread::get_id());
    }

private:
    Answers& m_answers;
};

TEST(AppCore, OnlyAGrantedCallFromTheOwnOriginReachesTheInvokeHandler) {
    std::vector<std::string> handled;
    ApplicationBuilder builder;
    builder
        .invoke_handler([&](Application& application, Invocation& invocation) {
            // Returning false leaves the call unhandled, and the core answers with the not-found
            // text, as the "granted, unknown to the handler" case expects.
            if (invocation.command != "overview") {
                return false;
            }
            handled.push_back(invocation.window_label + " " + invocation.arguments.dump());
            // Answered from a task's thread, as the commands answer.
            application.spawn([reply = std::make_shared<Reply>(std::move(invocation.reply))] {
                reply->resolve("{\"apps\":[]}");
            });
            return true;
        })
        .setup([](App& app) { return app.create_window(main_window()); });
    auto application = builder.build(context_with_grants());
    ASSERT_TRUE(application) << application.error();
    FakeApp& app = *made;
    const std::string own = asset_url("index.html");
    struct Case {
        std::string label;
        std::string page;
        std::string text;
        std::string answer;
    };
    // An "r" prefix marks a resolved answer and "e" an error, as encode_answer shows; missing
    // arguments reach the handler as {}, and unreadable text is refused with an empty command
    // name.
    const std::vector<Case> cases = {
        {"granted", own, R"({"command":"overview","args":{"refresh":true}})", R"(r{"apps":[]})"},
        {"no arguments", own, R"({"command":"overview"})", R"(r{"apps":[]})"},
        {"another origin", "https://example.com/index.html", R"({"command":"overview","args":{}})",
         "e" + command_not_allowed_text("overview")},
        {"own host, another port", own_origin().scheme + "://" + std::string(asset_host) + ":8080/index.html",
         R"({"command":"overview"})", "e" + command_not_allowed_text("overview")},
        {"a page without a host", "about:blank", R"({"command":"overview"})",
         "e" + command_not_allowed_text("overview")},
        {"no grant", own, R"({"command":"progress"})", "e" + command_not_allowed_text("progress")},
        {"unreadable", own, "overview", "e" + command_not_allowed_text("")},
        {"granted, unknown to the handler", own, R"({"command":"unknown"})",
         "e" + command_not_found_text("unknown")},
    };
    Answers answers;
    app.in_loop = [&](FakeApp& running) {
        for (const Case& c : cases) {
            running.page_call(running.fake_window("main"), c.page, c.text,
                              std::make_unique<RecordingChannel>(answers));
        }
        // Ends once every answer has come; the spawned tasks answer from their own threads.
        running.spawn([&] {
            for (;;) {
                {
                    std::lock_guard lock(answers.mutex);
                    if (answers.texts.size() == cases.size()) {
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            running.request_exit(0);
        });
    };
    EXPECT_EQ(keep(std::move(*application)).run(), 0);
    // Only the two granted overview calls from the own origin reached the handler.
    EXPECT_EQ(handled, (std::vector<std::string>{R"(main {"refresh":true})", "main {}"}));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(c.answer);
    }
    // Rejections are answered at once, the two granted calls when their tasks end: compare as sets.
    std::sort(expected.begin(), expected.end());
    std::sort(answers.texts.begin(), answers.texts.end());
    EXPECT_EQ(answers.texts, expected);
    // Even the answers resolved on task threads reach the channel on the loop's thread.
    for (const auto& thread : answers.threads) {
        EXPECT_EQ(thread, app.loop_thread) << "every answer reaches the engine on the loop's thread";
    }
}

TEST(PageCall, TheMessageFormat) {
    const auto call = read_page_call(R"({"command":"install_app","args":{"id":"malbrett"},"id":4})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "install_app");
    EXPECT_EQ(call->arguments, nlohmann::json({{"id", "malbrett"}}));
    // Arguments that are not an object are read as an empty object rather than refused.
    EXPECT_EQ(read_page_call(R"({"command":"progress","args":[1]})")->arguments, nlohmann::json::object());
    // Each of these is refused: empty text, a non-object, a non-string command, no command, and
    // cut-off JSON.
    for (const char* text : {"", "[]", R"({"command":1})", R"({"args":{}})", "{\"command\":\"x\""}) {
        EXPECT_FALSE(read_page_call(text)) << text;
    }
    // The answer is its text behind one letter: "r" for success, "e" for an error.
    EXPECT_EQ(encode_answer(true, "null"), "rnull");
    EXPECT_EQ(encode_answer(false, "Es läuft schon eine Installation oder Deinstallation."),
              "eEs läuft schon eine Installation oder Deinstallation.");
}

// The window-state file in a roaming folder of the test's own.
class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // On other systems the roaming folder follows XDG_CONFIG_HOME, so it lands inside the
        // test's temporary folder.
        m_environment.set("XDG_CONFIG_HOME", m_folder.path().string());
#endif
        std::uint8_t bytes[8];
        platform::fill_random_bytes(bytes);
        m_identifier = "quorvex-window-state-test-";
        for (const std::uint8_t byte : bytes) {
            // High nibble first, then the low one: byte 0xa7 becomes "a7", so 8 random bytes give
            // a 16-character suffix unique to the test.
            m_identifier += "0123456789abcdef"[byte >> 4];
            m_identifier += "0123456789abcdef"[byte & 15];
        }
    }
    void TearDown() override {
        // Removes the roaming folder the application used, which on Windows lies outside the
        // temporary folder.
        if (!m_directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_directory, ignored);
        }
    }

    // Builds an application whose only plugin is the window-state component; the file, when given, is
    // there before the build.
    std::unique_ptr<RunningApplication> build(std::optional<std::string> file) {
        AppContext context = context_with_grants();
        context.config.identifier = m_identifier;
        ApplicationBuilder builder;
        builder
            .plugin(window_state_plugin(".window-state.json",
                                        window_state_size | window_state_position | window_state_maximized))
            .setup([](App& app) { return app.create_window(main_window()); });
        // A throwaway application built only to learn the roaming folder for this identifier; the
        // real build afterwards makes `made` point to the application returned here.
        auto probe = make_application(AppParts{context, {}, {}, {}, {}});
        m_directory = probe.value()->roaming_data_directory().value();
        if (file) {
            // Both are expected to report no error, so the file is in place before the plugin
            // reads it.
            EXPECT_FALSE(platform::create_private_directories(m_directory));
            EXPECT_FALSE(platform::write_file_flushed(m_directory / ".window-state.json", *file));
        }
        auto application = builder.build(std::move(context));
        EXPECT_TRUE(application);
        return application ? std::move(*application) : nullptr;
    }

    std::filesystem::path file() const {
        return m_directory / ".window-state.json";
    }

private:
    test::TemporaryDirectory m_folder;
    test::ScopedEnvironment m_environment;
    std::string m_identifier;
    std::filesystem::path m_directory;
};

// Writes the saved-state JSON for window "main": record(900, 700, 100, 50, false) gives width 900,
// height 700, x 100, y 50, not maximised.
std::string record(int width, int height, int x, int y, bool maximized) {
    return R"({"main":{"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
           R"(,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
           R"(,"prev_x":0,"prev_y":0,"maximized":)" + (maximized ? "true" : "false") +
           R"(,"visible":true,"decorated":true,"fullscreen":true}})";
}

TEST_F(WindowStateTest, TheSavedStateIsAppliedBeforeTheWindowShowsWhereAMonitorIs) {
    struct Case {
        std::string label;
        std::optional<std::string> file;
        std::vector<std::string> steps;
    };
    // A missing or malformed file only opens the window; a size below the minimum is raised to
    // 560x560 and maximising comes after the move; a place off every monitor keeps the size but
    // drops the move.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {"open"}},
        {"malformed", "{\"main\":", {"open"}},
        {"on the monitor", record(900, 700, 100, 50, false), {"size 900x700", "move 100,50", "open"}},
        {"below the minimum, maximised",
         record(300, 200, 10, 10, true),
         {"size 560x560", "move 10,10", "maximize", "open"}},
        {"on a monitor no longer there", record(900, 700, 5000, 50, false), {"size 900x700", "open"}},
    };
    for (const Case& c : cases) {
        auto application = build(c.file);
        ASSERT_TRUE(application) << c.label;
        std::vector<std::string> steps;
        // Set after build(), because the build changes which application `made` names.
        made->in_loop = [&](FakeApp& running) {
            steps = running.fake_window("main").steps;
            running.request_exit(0);
        };
        EXPECT_EQ(application->run(), 0) << c.label;
        EXPECT_EQ(steps, c.steps) << c.label;
    }
}

TEST_F(WindowStateTest, MovesAndStateChangesAreFollowedAndWrittenAtExit) {
    auto application = build(std::nullopt);
    ASSERT_TRUE(application);
    made->in_loop = [&](FakeApp& running) {
        FakeWindow& window = running.fake_window("main");
        auto emit = [&](WindowEvent::Kind kind) {
            WindowEvent event{kind, [] {}};
            running.window_event(window, event);
        };
        // The window is first at 40,30 with size 1000x800; the move to x 60 then becomes the place
        // to come back to, while 40,30 is kept as prev_x and prev_y.
        window.now = WindowGeometry{40, 30, 1000, 800, false, false, false, true, true};
        emit(WindowEvent::Kind::resized);
        window.now.x = 60;
        emit(WindowEvent::Kind::moved);
        // Maximised, its size and place are not the ones to come back to.
        window.now = WindowGeometry{0, 0, 1920, 1080, true, false, false, true, true};
        emit(WindowEvent::Kind::state_changed);
        running.request_exit(0);
    };
    EXPECT_EQ(application->run(), 0);
    const auto text = platform::read_file(file());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"main":{"width":1000,"height":800,"x":60,"y":30,"prev_x":40,"prev_y":30,)"
                     R"("maximized":true,"visible":true,"decorated":true,"fullscreen":false}})");
    std::error_code error;
    // No file ending in ".tmp" is left beside the state file after the exit.
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp", error));
}

}  // namespace
}  // namespace quorvex::framework
