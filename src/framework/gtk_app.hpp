/*
 * Declares the GTK/WebKit window and application types. GtkAppWindow wraps one GtkWindow with its
 * webview, web context and content manager, and reports to its GtkApp through static GTK signal
 * callbacks. GtkApp implements both the App interface and the runnable application: it owns the
 * windows by label, the plugins, the state registry and the run-time that executes spawned work.
 * Windows call back into window_event and window_destroyed. The test channel and the invoke bridge
 * reach a window's widgets through native(), view() and content_manager().
 */
#pragma once

// The GTK/WebKit side of the framework, shared by its implementation files only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/run_time.hpp"
#include "framework/application.hpp"

namespace quorvex::framework {

class GtkApp;

class GtkAppWindow final : public Window {
public:
    GtkAppWindow(GtkApp& app, WindowConfig config);
    ~GtkAppWindow() override;
    // Copying is removed: the app's map holds each window through a unique pointer, and signal
    // callbacks are given its address.
    GtkAppWindow(const GtkAppWindow&) = delete;
    GtkAppWindow& operator=(const GtkAppWindow&) = delete;

    const std::string& label() const override { return m_config.label; }
    App& application() override;
    bool unminimize() override;
    bool set_focus() override;

    // The other files in this folder use these accessors to reach the underlying GTK and WebKit
    // objects.
    GtkWindow* native() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    WebKitUserContentManager* content_manager() const { return m_content_manager; }
    const WindowConfig& config() const { return m_config; }
    GtkApp& app() const { return m_app; }

    // Shows the window and loads its start page; plugins have seen it before.
    void open();

private:
    void emit(WindowEvent::Kind kind);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

    GtkApp& m_app;
    WindowConfig m_config;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    WebKitUserContentManager* m_content_manager = nullptr;
    GdkRectangle m_last_geometry{};
};

class GtkApp final : public App, public RunningApplication {
public:
    GtkApp(AppContext context, InvokeHandler invoke, std::vector<WindowEventHandler> window_handlers,
           SetupHook setup, std::vector<std::unique_ptr<Plugin>> plugins);
    ~GtkApp() override;

    // Application
    std::string_view package_version() const override { return m_context.config.version; }
    bool request_exit(int code) override;
    StateRegistry& states() override { return m_states; }
    // spawn and spawn_blocking both hand their work to the same RunTime::spawn, so tasks and
    // blocking jobs share one run-time.
    void spawn(std::function<void()> task) override { m_run_time.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { m_run_time.spawn(std::move(job)); }

    // App
    const AppContext& context() const override { return m_context; }
    std::expected<std::filesystem::path, std::string> local_data_directory() const override;
    std::expected<std::filesystem::path, std::string> roaming_data_directory() const override;
    std::expected<void, std::string> create_window(const WindowConfig& config) override;
    // Returns the same pointer as find_window, seen as a Window; callers needing the GTK side cast
    // it back.
    Window* window(std::string_view label) override { return find_window(label); }

    // RunningApplication
    int run() override;

    std::expected<std::optional<int>, std::string> initialize_plugins();
    GtkAppWindow* find_window(std::string_view label);
    const InvokeHandler& invoke_handler() const { return m_invoke; }
    void window_event(GtkAppWindow& window, WindowEvent& event);
    void window_destroyed(GtkAppWindow& window);
    void end_loop(int code);

private:
    static gboolean on_ready(gpointer self);

    AppContext m_context;
    InvokeHandler m_invoke;
    std::vector<WindowEventHandler> m_window_handlers;
    SetupHook m_setup;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    StateRegistry m_states;
    RunTime m_run_time;
    // The transparent comparator allows string_view lookups without allocating a key.
    std::map<std::string, std::unique_ptr<GtkAppWindow>, std::less<>> m_windows;
    // Atomic because request_exit reads it from spawned threads while the main thread sets it.
    std::atomic<bool> m_loop_ended{false};
    // Written only by end_loop on the main loop, and read by run after gtk_main has returned.
    int m_exit_code = 0;
};

// The asset protocol of one web context: serves the context's table on the asset scheme.
void register_asset_protocol(WebKitWebContext* web_context, const AppContext& context);

// The page's invoke bridge in one window: the injected script and the message handler.
void install_invoke_bridge(GtkAppWindow& window);

}  // namespace quorvex::framework
