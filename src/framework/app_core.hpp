#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/run_time.hpp"
#include "framework/application.hpp"

// What every engine shares: the application's state and rules, with the few operations an engine adds
// (its loop, its windows, its way to the main thread). An engine derives its application from `AppCore`
// and its windows from `EngineWindow`, and defines `make_application`; everything the page, the
// program's handlers and the plugins see goes through the core, so the rules hold alike on every engine.
namespace quorvex::framework {

// What the builder hands over to the engine.
struct AppParts {
    AppContext context;
    InvokeHandler invoke;
    std::vector<WindowEventHandler> window_handlers;
    SetupHook setup;
    std::vector<std::unique_ptr<Plugin>> plugins;  // in registration order
};

// A window as its engine makes it: it exists, but is not shown until `open`.
class EngineWindow : public Window {
public:
    // Shows the window and loads its start page (`start_page_url`); the plugins have seen it before.
    virtual void open() = 0;
};

// Where the text that settles one page call goes (`encode_answer`). The core calls `send` once, on the
// main thread; the engine carries the text back to the calling page. The channel is destroyed on the
// main thread too, unless the loop has ended.
class AnswerChannel {
public:
    virtual ~AnswerChannel() = default;
    virtual void send(std::string answer) = 0;
};

// The text on standard error when the setup hook fails.
std::string setup_failed_text(std::string_view message);

class AppCore : public App, public RunningApplication {
public:
    explicit AppCore(AppParts parts);
    ~AppCore() override;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Application
    std::string_view package_version() const final { return m_context.config.version; }
    // Ends the loop with `code` from the main thread, past the close guard. The first request wins;
    // false once the loop has ended (or the request cannot reach the main thread).
    bool request_exit(int code) final;
    StateRegistry& states() final { return m_states; }
    void spawn(std::function<void()> task) final { m_run_time.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) final { m_run_time.spawn(std::move(job)); }

    // App
    const AppContext& context() const final { return m_context; }
    std::expected<std::filesystem::path, std::string> local_data_directory() const final;
    std::expected<std::filesystem::path, std::string> roaming_data_directory() const final;
    // A label that exists already is refused; otherwise `make_window`, the plugins' `window_created`,
    // then `EngineWindow::open`.
    std::expected<void, std::string> create_window(const WindowConfig& config) final;
    Window* window(std::string_view label) final { return find_window(label); }

    // RunningApplication: `run_loop`, then the exit event to the plugins; the loop's exit code.
    int run() final;

    // The builder's step: the plugins in registration order, until one fails or ends the process with
    // an exit code.
    std::expected<std::optional<int>, std::string> initialize_plugins();

    // What the engine calls, on the main thread.
    EngineWindow* find_window(std::string_view label);
    // The plugins, then the program's handlers, in the order appended.
    void window_event(Window& window, WindowEvent& event);
    // Emits a close request; true when nobody prevented it and the window may close.
    bool close_requested(Window& window);
    // The window is gone (its native window destroyed): emits its `destroyed` event, drops it once the
    // current event has returned, and the last one ends the loop with exit code 0.
    void window_closed(Window& window);
    // One call of the page in `window`, whose page is at `page_url` when the call arrives: the message's
    // text as the page sent it (`read_page_call`). Checked against the grants and the own origin, then
    // handed to the invoke handler; the answer goes back through `answer`.
    void page_call(Window& window, std::string_view page_url, std::string_view text,
                   std::unique_ptr<AnswerChannel> answer);
    // Ends the loop with `code`; a later call changes nothing.
    void end_loop(int code);

protected:
    // The engine calls this once, as the first event of its loop: it runs the setup hook.
    void loop_ready();
    // The setup hook failed: `setup_failed_text` on standard error, then the process ends abnormally. An
    // engine may show the text as well; the process must not go on.
    virtual void setup_failed(const std::string& message);

    // Runs the engine's event loop on the calling thread until `quit_loop`; calls `loop_ready` first.
    virtual void run_loop() = 0;
    // Ends the loop that `run_loop` runs; called on the main thread.
    virtual void quit_loop() = 0;
    // Queues `work` for the main thread; callable from any thread, never runs `work` at once. False when
    // it cannot be queued (the loop has ended); `work` is then destroyed unrun.
    virtual bool post_to_main_thread(std::function<void()> work) = 0;
    // The native window and its webview, not shown yet.
    virtual std::expected<std::unique_ptr<EngineWindow>, std::string> make_window(
        const WindowConfig& config) = 0;

private:
    AppContext m_context;
    InvokeHandler m_invoke;
    std::vector<WindowEventHandler> m_window_handlers;
    SetupHook m_setup;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    StateRegistry m_states;
    RunTime m_run_time;
    std::map<std::string, std::unique_ptr<EngineWindow>, std::less<>> m_windows;
    std::atomic<bool> m_loop_ended{false};
    int m_exit_code = 0;
};

// The engine's application: the engine's start-up (for GTK its initialisation, which fails without a
// display). Defined once per engine; the builder calls it.
std::expected<std::unique_ptr<AppCore>, std::string> make_application(AppParts parts);

}  // namespace quorvex::framework
