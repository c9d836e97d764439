/*
 * Declares the GTK/WebKit engine. GtkApp is the AppCore that runs the GTK main loop, posts work to
 * it and makes windows. GtkAppWindow is one toplevel GtkWindow holding a WebKitWebView with a web
 * context and user content manager of its own. GTK and WebKit signals arrive through the static
 * callbacks, each given the window as user data, and are passed on to the owning GtkApp. The
 * accessors let the asset protocol and the invoke bridge reach the view, content manager and app,
 * and the two free functions wire a web context to the asset table and a window to the page's
 * bridge.
 */
#pragma once

// The GTK/WebKit engine of the framework, shared by its implementation files only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/app_core.hpp"

namespace quorvex::framework {

class GtkApp;

class GtkAppWindow final : public EngineWindow {
public:
    GtkAppWindow(GtkApp& app, WindowConfig config);
    ~GtkAppWindow() override;
    // Not copyable: the connected signal handlers hold this object's address, and a copy would
    // release the same GObjects a second time.
    GtkAppWindow(const GtkAppWindow&) = delete;
    GtkAppWindow& operator=(const GtkAppWindow&) = delete;

    const std::string& label() const override { return m_config.label; }
    const WindowConfig& config() const override { return m_config; }
    App& application() override;
    bool unminimize() override;
    bool set_focus() override;
    WindowGeometry geometry() const override;
    void set_size(int width, int height) override;
    void move_to(int x, int y) override;
    void maximize() override;
    void open() override;

    GtkWindow* native() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    WebKitUserContentManager* content_manager() const { return m_content_manager; }
    GtkApp& app() const { return m_app; }

private:
    void emit(WindowEvent::Kind kind);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

    // Held by reference, so the app has to outlive every window it makes.
    GtkApp& m_app;
    WindowConfig m_config;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    WebKitUserContentManager* m_content_manager = nullptr;
    // The last size and position seen in a configure event, starting at all zeros, so the first
    // configure event normally reports both a move and a resize.
    GdkRectangle m_last_geometry{};
};

class GtkApp final : public AppCore {
public:
    // All state lives in AppCore; the engine adds only the loop, posting, monitor and window
    // hooks.
    explicit GtkApp(AppParts parts) : AppCore(std::move(parts)) {}

    std::vector<Rectangle> monitors() const override;

protected:
    void run_loop() override;
    void quit_loop() override;
    bool post_to_main_thread(std::function<void()> work) override;
    std::expected<std::unique_ptr<EngineWindow>, std::string> make_window(
        const WindowConfig& config) override;
};

// The asset protocol of one web context: serves the context's table on the asset scheme.
void register_asset_protocol(WebKitWebContext* web_context, const AppContext& context);

// The page's invoke bridge in one window: the injected script and the message handler.
void install_invoke_bridge(GtkAppWindow& window);

}  // namespace quorvex::framework
