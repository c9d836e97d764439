/*
 * Builds and runs the GTK/WebKit application. The builder collects plugins, the invoke handler,
 * window event handlers and a setup hook; build initialises GTK, moves them into a GtkApp and lets
 * each plugin initialise before any loop runs. GtkApp owns its windows by label, shows each new
 * window to the plugins before it opens, and ends the main loop when the last window is destroyed
 * or an exit is requested. run schedules the setup hook as the loop's first work, runs gtk_main,
 * then calls each plugin's exit and returns the recorded code.
 */
#include "framework/gtk_app.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/known_folders.hpp"
#include "platform/paths.hpp"

namespace quorvex::framework {

// Everything the builder collects; build moves all of it into the GtkApp, so a builder is spent
// after one build.
struct ApplicationBuilder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke;
    std::vector<WindowEventHandler> window_handlers;
    SetupHook setup;
};

ApplicationBuilder::ApplicationBuilder() : m_parts(std::make_unique<Parts>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_parts->plugins.push_back(std::move(plugin));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
    // A later call replaces the earlier handler, as setup does too, while on_window_event adds to
    // a list.
    m_parts->invoke = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
    m_parts->window_handlers.push_back(std::move(handler));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    m_parts->setup = std::move(hook);
    return *this;
}

namespace {

// The process when it ends during the build (a second start): nothing runs, the code is returned.
class EndedApplication final : public RunningApplication {
public:
    explicit EndedApplication(int code) : m_code(code) {}
    int run() override { return m_code; }

private:
    int m_code;
};

}  // namespace

std::expected<std::unique_ptr<RunningApplication>, std::string> ApplicationBuilder::build(
    AppContext context) {
    // Unlike gtk_init, this reports a missing display instead of ending the process itself.
    GError* error = nullptr;
    // With no argv, GTK reads no command-line options here.
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "GTK cannot be initialised";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    // Set before any window exists, so every window is created under the configured identifier and
    // product name.
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(m_parts->invoke),
                                        std::move(m_parts->window_handlers), std::move(m_parts->setup),
                                        std::move(m_parts->plugins));
    // Plugins initialise in registration order, and the first one that fails or returns a code
    // stops the rest.
    auto started = app->initialize_plugins();
    if (!started) {
        return std::unexpected(started.error());
    }
    // A plugin that returns 0 here makes run() return 0 without any main loop or window.
    if (*started) {
        return std::make_unique<EndedApplication>(**started);
    }
    return app;
}

GtkApp::GtkApp(AppContext context, InvokeHandler invoke, std::vector<WindowEventHandler> window_handlers,
               SetupHook setup, std::vector<std::unique_ptr<Plugin>> plugins)
    : m_context(std::move(context)),
      m_invoke(std::move(invoke)),
      m_window_handlers(std::move(window_handlers)),
      m_setup(std::move(setup)),
      m_plugins(std::move(plugins)) {}

GtkApp::~GtkApp() = default;

// A plugin's result has three cases: an error stops everything, a present int is an exit code, and
// an empty optional moves on to the next plugin.
std::expected<std::optional<int>, std::string> GtkApp::initialize_plugins() {
    for (const auto& plugin : m_plugins) {
        auto outcome = plugin->initialize(*this);
        if (!outcome || *outcome) {
            return outcome;
        }
    }
    return std::optional<int>();
}

std::expected<std::filesystem::path, std::string> GtkApp::local_data_directory() const {
    const auto folder = platform::local_app_data_folder();
    if (!folder) {
        return std::unexpected(std::string("the local application data folder cannot be resolved"));
    }
    // The directory is the platform folder joined with the configured identifier.
    return platform::path_below(*folder, m_context.config.identifier);
}

std::expected<std::filesystem::path, std::string> GtkApp::roaming_data_directory() const {
    const auto folder = platform::roaming_app_data_folder();
    if (!folder) {
        return std::unexpected(std::string("the roaming application data folder cannot be resolved"));
    }
    return platform::path_below(*folder, m_context.config.identifier);
}

std::expected<void, std::string> GtkApp::create_window(const WindowConfig& config) {
    // Labels are unique keys; a second window with the same label is refused before any widget is
    // made.
    if (m_windows.contains(config.label)) {
        return std::unexpected("a window with the label " + config.label + " exists already");
    }
    auto window = std::make_unique<GtkAppWindow>(*this, config);
    GtkAppWindow& created = *window;
    // Stored before the plugins see it, so find_window already returns it while window_created
    // runs.
    m_windows.emplace(config.label, std::move(window));
    for (const auto& plugin : m_plugins) {
        plugin->window_created(created);
    }
    // Opened last, once every plugin has connected its signals to the new window.
    created.open();
    return {};
}

GtkAppWindow* GtkApp::find_window(std::string_view label) {
    // The std::less<> comparator lets a string_view look up the map without building a string.
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void GtkApp::window_event(GtkAppWindow& window, WindowEvent& event) {
    // Handlers run in registration order on one shared event object, so a handler sees what
    // earlier handlers changed in it.
    for (const auto& handler : m_window_handlers) {
        handler(window, event);
    }
}

void GtkApp::window_destroyed(GtkAppWindow& window) {
    // The widget is being destroyed inside its own signal; the object goes once that has returned.
    auto found = m_windows.find(window.label());
    if (found == m_windows.end()) {
        return;
    }
    // Released from the map so that erase does not delete the window; the idle callback deletes it
    // on a later turn of the loop.
    auto* owned = found->second.release();
    m_windows.erase(found);
    g_idle_add(
        [](gpointer data) {
            delete static_cast<GtkAppWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        owned);
    // The last window going ends the loop with code 0.
    if (m_windows.empty()) {
        end_loop(0);
    }
}

void GtkApp::end_loop(int code) {
    // exchange makes only the first call count: end_loop(2) followed by end_loop(5) leaves the
    // exit code at 2.
    if (m_loop_ended.exchange(true)) {
        return;
    }
    m_exit_code = code;
    gtk_main_quit();
}

bool GtkApp::request_exit(int code) {
    // Returns false once the loop has ended; true only means the request was queued, and end_loop
    // still ignores it if something else ends the loop first.
    if (m_loop_ended.load()) {
        return false;
    }
    struct Request {
        GtkApp* app;
        int code;
    };
    // The loop is ended from the main thread, not through a window's close, so the close guard is
    // never asked.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* request = static_cast<Request*>(data);
            request->app->end_loop(request->code);
            return G_SOURCE_REMOVE;
        },
        new Request{this, code}, [](gpointer data) { delete static_cast<Request*>(data); });
    return true;
}

// Runs once, at high priority, as the loop's first idle work; a failing setup hook prints its
// reason to stderr and aborts the process.
gboolean GtkApp::on_ready(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->m_setup) {
        auto outcome = app->m_setup(*app);
        if (!outcome) {
            std::fprintf(stderr, "Die Anwendung konnte nicht eingerichtet werden: %s\n",
                         outcome.error().c_str());
            std::fflush(stderr);
            std::abort();
        }
    }
    return G_SOURCE_REMOVE;
}

int GtkApp::run() {
    g_idle_add_full(G_PRIORITY_HIGH, on_ready, this, nullptr);
    gtk_main();
    // Set here as well, so request_exit calls from spawned tasks after the loop return false;
    // plugins then get their exit call in registration order.
    m_loop_ended = true;
    for (const auto& plugin : m_plugins) {
        plugin->exit(*this);
    }
    return m_exit_code;
}

}  // namespace quorvex::framework
