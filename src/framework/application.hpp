#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/host.hpp"
#include "framework/asset_origin.hpp"
#include "framework/assets.hpp"
#include "framework/permissions.hpp"
#include "framework/url.hpp"
#include "framework/window_state.hpp"

// The webview application framework: a builder on which a program registers its plugins, invoke
// handler, window-event handlers and setup hook; the running application that commands and handlers
// see; and its windows. Nothing here names an engine: each engine (framework/gtk on Linux, the
// WebView2 one on Windows) implements these behind the shared core of framework/app_core.hpp.
namespace quorvex::framework {

// The configuration the program fixes at build time.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
};

// Everything the framework must know before it starts the program. Built once, never changed.
struct AppContext {
    AppConfig config;
    AssetTable assets;
    std::optional<std::string> default_window_icon_png;  // the windows' icon, when it can be had
    std::vector<Manifest> manifests;
    GrantTable grants;
};

class App;

struct WindowConfig {
    std::string label;
    std::string start_page;  // an asset path without the leading "/", e.g. "index.html"
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::filesystem::path data_directory;  // the webview's own data (storage, caches)
    // Asked before the webview navigates anywhere; false cancels the navigation.
    std::function<bool(const ParsedUrl&)> navigation_filter;
};

// Where a window is and how it shows, as the window-state component reads it. Positions and sizes are
// in the units `Window::move_to` and `Window::set_size` take (logical pixels); size is the inner size.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool visible = false;
    bool decorated = true;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual const WindowConfig& config() const = 0;
    // The application the window belongs to (its state registry, above all).
    virtual App& application() = 0;
    // Leaves the minimised state; a window that is not minimised keeps its state.
    virtual bool unminimize() = 0;
    // Takes the input focus, which brings the window to the front.
    virtual bool set_focus() = 0;

    // What the window-state component reads and applies. `set_size`, `move_to` and `maximize` are
    // called as the window is created, before it is shown; `set_size` sets the inner size it opens with.
    virtual WindowGeometry geometry() const = 0;
    virtual void set_size(int width, int height) = 0;
    virtual void move_to(int x, int y) = 0;
    virtual void maximize() = 0;
};

struct WindowEvent {
    // `state_changed`: the window was maximised, minimised, made full-screen or brought back from one of
    // them.
    enum class Kind { close_requested, moved, resized, focused, destroyed, state_changed };
    Kind kind;
    // For a close request: keeps the window open.
    std::function<void()> prevent_close;
};

// The running application: what commands, the setup hook, handlers and plugins get.
class App : public Application {
public:
    virtual const AppContext& context() const = 0;
    // The user's local application data folder joined with the identifier; not created here.
    virtual std::expected<std::filesystem::path, std::string> local_data_directory() const = 0;
    // The same below the roaming folder (on Linux the configuration folder).
    virtual std::expected<std::filesystem::path, std::string> roaming_data_directory() const = 0;
    // Creates the window, lets the plugins see it, then shows it and loads its start page.
    virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
    virtual Window* window(std::string_view label) = 0;
    // The connected monitors' areas on the desktop, in the units of `WindowGeometry`.
    virtual std::vector<Rectangle> monitors() const = 0;
};

using InvokeHandler = std::function<bool(Application&, Invocation&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& arguments,
                                                 const std::string& working_directory)>;

// A framework component that takes part in building, window creation, window events and the exit
// event. Every call comes on the main thread.
class Plugin {
public:
    virtual ~Plugin() = default;
    // An exit code ends the process before it runs (a second start); nothing lets start-up go on.
    virtual std::expected<std::optional<int>, std::string> initialize(App& app) = 0;
    // A window exists but is not shown yet.
    virtual void window_created(Window&) {}
    // Every event of every window, before the program's window-event handlers see it.
    virtual void window_event(Window&, const WindowEvent&) {}
    virtual void exit(App&) {}
};

// Keeps a second start from running: it hands over to the first one, which calls `on_second_instance`.
// Each engine defines it with its system's hand-over.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance);
// Keeps the selected window properties (`WindowStateFlag` bits) in `file_name` in the roaming data
// directory.
std::unique_ptr<Plugin> window_state_plugin(std::string file_name, unsigned flags);

// Ends the process abnormally, without clean-up, after a failure of start-up: `text` goes to standard error,
// and where a program has no console to show it (Windows) the engine also shows it in a dialog, once.
[[noreturn]] void end_with_start_failure(const std::string& text);

class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    // Runs the event loop on the calling (main) thread; the exit code when it ends.
    virtual int run() = 0;
};

class ApplicationBuilder {
public:
    ApplicationBuilder();
    ~ApplicationBuilder();
    ApplicationBuilder(const ApplicationBuilder&) = delete;
    ApplicationBuilder& operator=(const ApplicationBuilder&) = delete;

    // Plugins initialise in the order of registration.
    ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
    ApplicationBuilder& invoke_handler(InvokeHandler handler);
    // Called for every event of every window, in the order appended.
    ApplicationBuilder& on_window_event(WindowEventHandler handler);
    // Called once, on the main thread, when the event loop is ready and before any window exists.
    ApplicationBuilder& setup(SetupHook hook);

    // Creates the event loop on this thread and initialises the plugins. A second start is ended
    // here with exit code 0. Fails with a description when the loop (no display, for instance) or
    // a plugin cannot start.
    std::expected<std::unique_ptr<RunningApplication>, std::string> build(AppContext context);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace quorvex::framework
