/*
 * Builds and drives one GTK window showing the front end. The constructor makes a web context of
 * its own, registers the asset protocol on it, creates the web view with that context and a fresh
 * user content manager, and installs the invoke bridge. It then puts the view into a new toplevel
 * window and connects the signals. open shows the window and loads the start page through its
 * asset URL. Signal callbacks turn GTK events into WindowEvents, close requests and the closed
 * notice for the app, while the policy callback refuses new windows and filters navigations.
 */
#include <string>

#include "framework/gtk/gtk_app.hpp"
#include "framework/navigation.hpp"

namespace quorvex::framework {

namespace {

void set_icon(GtkWindow* window, const std::optional<std::string>& png) {
    // Without an icon the window keeps GTK's default.
    if (!png) {
        return;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Both the write and the close have to succeed; when the write fails, the close in the
    // condition is skipped, so the else branch closes the loader before it is released.
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (loaded) {
        // The pixbuf belongs to the loader; gtk_window_set_icon keeps its own reference, so
        // releasing the loader afterwards leaves the icon in place.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_icon(window, icon);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

// A web context of its own per window: its data (storage, caches) lives in the window's folder.
WebKitWebContext* make_web_context(const WindowConfig& config) {
    // Cache data goes into a subfolder, for example "/data/main" gives "/data/main/cache".
    const std::string& directory = config.data_directory.native();
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", directory.c_str(), "base-cache-directory",
                                        (directory + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context keeps the data manager, so the local reference is dropped at once.
    g_object_unref(data_manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string scheme(asset_scheme);
    // The asset scheme counts as secure and CORS-enabled in this context, so pages served from it
    // get secure-context features and may fetch from the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

}  // namespace

GtkAppWindow::GtkAppWindow(GtkApp& app, WindowConfig config) : m_app(app), m_config(std::move(config)) {
    // Order matters: the view is constructed with the web context and content manager as
    // properties, and install_invoke_bridge reads the content manager, so both exist before either
    // step.
    m_web_context = make_web_context(m_config);
    register_asset_protocol(m_web_context, m_app.context());
    m_content_manager = webkit_user_content_manager_new();
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                          "user-content-manager", m_content_manager, nullptr));
    // Sinks the floating reference so the window object owns the view independently of the
    // container; the destructor drops it.
    g_object_ref_sink(m_view);
    install_invoke_bridge(*this);

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Adds a reference of this object's own to the toplevel, released in the destructor after the
    // handlers are disconnected.
    g_object_ref_sink(m_window);
    gtk_window_set_title(m_window, m_config.title.c_str());
    gtk_window_set_default_size(m_window, m_config.width, m_config.height);
    GdkGeometry hints{};
    hints.min_width = m_config.min_width;
    hints.min_height = m_config.min_height;
    // Only a minimum size is enforced; there is no maximum.
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_icon(m_window, m_app.context().default_window_icon_png);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
}

GtkAppWindow::~GtkAppWindow() {
    // Handlers are disconnected before any unref, so destroy and other signals emitted while
    // tearing down never call back into this half-destroyed object.
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_unref(m_view);
    g_object_unref(m_window);
    g_object_unref(m_content_manager);
    g_object_unref(m_web_context);
}

void GtkAppWindow::open() {
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // The start page is loaded through the asset scheme, so it is served from the embedded table.
    webkit_web_view_load_uri(m_view, asset_url(m_config.start_page).c_str());
}

App& GtkAppWindow::application() {
    return m_app;
}

bool GtkAppWindow::unminimize() {
    // Always reports success; GTK gives no result for the request.
    gtk_window_deiconify(m_window);
    return true;
}

bool GtkAppWindow::set_focus() {
    gtk_window_present(m_window);
    return true;
}

WindowGeometry GtkAppWindow::geometry() const {
    WindowGeometry geometry;
    gtk_window_get_size(m_window, &geometry.width, &geometry.height);
    gtk_window_get_position(m_window, &geometry.x, &geometry.y);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    // Before the window is realised there is no GdkWindow, so every state flag reads as false.
    const GdkWindowState flags = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    geometry.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    geometry.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    geometry.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    geometry.visible = gtk_widget_get_visible(GTK_WIDGET(m_window));
    geometry.decorated = gtk_window_get_decorated(m_window);
    return geometry;
}

void GtkAppWindow::set_size(int width, int height) {
    gtk_window_set_default_size(m_window, width, height);
}

void GtkAppWindow::move_to(int x, int y) {
    gtk_window_move(m_window, x, y);
}

void GtkAppWindow::maximize() {
    gtk_window_maximize(m_window);
}

void GtkAppWindow::emit(WindowEvent::Kind kind) {
    // The event carries a callback that does nothing.
    WindowEvent event{kind, [] {}};
    m_app.window_event(*this, event);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    // Returning TRUE stops GTK from destroying the window, so the window closes only when
    // close_requested agrees, after which the destroy signal reports it through on_destroy.
    return window->m_app.close_requested(*window) ? FALSE : TRUE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    const GdkRectangle now{configure->x, configure->y, configure->width, configure->height};
    // Example: before {0, 0, 800, 600} and now {10, 20, 800, 600} emits only moved; a change in
    // both position and size emits moved, then resized.
    const GdkRectangle before = std::exchange(window->m_last_geometry, now);
    if (now.x != before.x || now.y != before.y) {
        window->emit(WindowEvent::Kind::moved);
    }
    if (now.width != before.width || now.height != before.height) {
        window->emit(WindowEvent::Kind::resized);
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
    static_cast<GtkAppWindow*>(self)->emit(WindowEvent::Kind::state_changed);
    return FALSE;
}

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    static_cast<GtkAppWindow*>(self)->emit(WindowEvent::Kind::focused);
    return FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    window->m_app.window_closed(*window);
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Responses are left to WebKit's default handling.
        return FALSE;
    }
    // A new window is never opened; a navigation goes ahead only where the filter allows it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Here the decision is a navigation; its target URI is checked against the window's
    // configuration, a missing URI being checked as an empty text.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_navigation_allowed(window->m_config, uri != nullptr ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Returning no view refuses any request for a new web view, such as window.open.
    return nullptr;
}

}  // namespace quorvex::framework
