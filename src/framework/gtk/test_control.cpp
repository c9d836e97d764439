// Lets a test drive the real window; linked only into the programs the tests run. The test listens
// on the socket named by QUORVEX_TEST_CONTROL; the program connects to it when built and takes
// requests, one JSON object per line, answering each on one line. It also reports windows, finished
// loads and the messages a fixture page posts to its "quorvexTest" handler.
#include "framework/gtk/test_control.hpp"

#include <cairo.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "framework/gtk/gtk_app.hpp"
#include "platform/linux/unique_fd.hpp"

namespace quorvex::framework {

// State that every callback of the channel shares: the app whose windows requests address, the
// connected socket, and the bytes read but not yet ended by a newline.
struct TestControl {
    GtkApp* app = nullptr;
    // Reset once the test hangs up; from then on send_line writes nothing.
    platform::UniqueFd socket;
    // Holds a partial request line between reads; on_readable appends to it and cuts complete
    // lines off its front.
    std::string pending;
};

namespace {

// Writes one JSON message as a single line. After the socket is reset, events and late
// asynchronous answers are dropped without notice.
void send_line(TestControl& control, const nlohmann::json& message) {
    if (control.socket.valid()) {
        platform::write_all(control.socket.get(), message.dump() + "\n");
    }
}

// Every reply has the shape {"id","ok","value"}, with the id echoed unchanged; a request without
// an id gets null back. A failed eval with id 7 answers {"id":7,"ok":false,"value":"<error
// text>"}.
void answer(TestControl& control, const nlohmann::json& id, bool ok, nlohmann::json value) {
    send_line(control, {{"id", id}, {"ok", ok}, {"value", std::move(value)}});
}

// Carries a request's id across an asynchronous WebKit call to its completion callback, which
// takes ownership and deletes it; path is used only by snapshot.
struct Pending {
    TestControl* control;
    nlohmann::json id;
    std::string path;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Adopting the heap object here frees it on every return path below.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A script that throws or cannot run yields null; the reply then carries the GLib error text.
    if (value == nullptr) {
        answer(*pending->control, pending->id, false, error != nullptr ? error->message : "script failed");
        g_clear_error(&error);
        return;
    }
    // undefined becomes JSON null; any other result is serialised to JSON text by JSC and parsed
    // again, so it travels as structured JSON and not as a string.
    nlohmann::json json = nullptr;
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text != nullptr) {
            json = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
        }
    }
    g_object_unref(value);
    answer(*pending->control, pending->id, true, std::move(json));
}

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        answer(*pending->control, pending->id, false, error != nullptr ? error->message : "no snapshot");
        g_clear_error(&error);
        return;
    }
    // The answer is ok only if the PNG was written; its value is the requested path either way.
    const bool written = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    answer(*pending->control, pending->id, written, pending->path);
}

// Gathers the window as the test sees it: size and position from GTK, the maximized and iconified
// bits from the GDK window state (empty until the widget is realised), and the view's current URI,
// "" before any load.
nlohmann::json window_facts(GtkAppWindow& window) {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    gtk_window_get_size(window.native(), &width, &height);
    gtk_window_get_position(window.native(), &x, &y);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.native()));
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    const char* uri = webkit_web_view_get_uri(window.view());
    return {
        {"label", window.label()},
        {"title", gtk_window_get_title(window.native())},
        {"width", width},
        {"height", height},
        {"x", x},
        {"y", y},
        {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
        {"iconified", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
        {"active", gtk_window_is_active(window.native()) != FALSE},
        {"visible", gtk_widget_get_visible(GTK_WIDGET(window.native())) != FALSE},
        {"has_icon", gtk_window_get_icon(window.native()) != nullptr},
        {"uri", uri != nullptr ? uri : ""},
    };
}

// Every request names a window by label, "main" by default. The lookup comes before the op is
// checked, so a missing label answers "no such window" even for an unknown op. close, iconify,
// maximize, move, load and request_exit answer ok at once, before their effect happens; eval and
// snapshot answer from their callbacks.
void handle(TestControl& control, const nlohmann::json& request) {
    const nlohmann::json id = request.value("id", nlohmann::json());
    const std::string op = request.value("op", "");
    auto* window = dynamic_cast<GtkAppWindow*>(control.app->find_window(request.value("window", "main")));
    if (window == nullptr) {
        answer(control, id, false, "no such window");
        return;
    }
    if (op == "eval") {
        const std::string script = request.value("script", "");
        // The script is the body of a function, so a test must use `return` to get a value back;
        // no arguments are passed, and on_script_done sends the answer later.
        webkit_web_view_call_async_javascript_function(window->view(), script.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, on_script_done,
                                                       new Pending{&control, id, {}});
    } else if (op == "window") {
        answer(control, id, true, window_facts(*window));
    } else if (op == "close") {
        gtk_window_close(window->native());
        answer(control, id, true, nullptr);
    } else if (op == "iconify") {
        gtk_window_iconify(window->native());
        answer(control, id, true, nullptr);
    } else if (op == "maximize") {
        gtk_window_maximize(window->native());
        answer(control, id, true, nullptr);
    } else if (op == "move") {
        // Moves and resizes in one request; omitted fields default to 0,0 and 800x600, so a move
        // that gives no size also resizes the window.
        gtk_window_move(window->native(), request.value("x", 0), request.value("y", 0));
        gtk_window_resize(window->native(), request.value("width", 800), request.value("height", 600));
        answer(control, id, true, nullptr);
    } else if (op == "request_exit") {
        // From a thread of its own, as a command's task asks.
        control.app->spawn([app = control.app, code = request.value("code", 0)] { app->request_exit(code); });
        answer(control, id, true, nullptr);
    } else if (op == "load") {
        webkit_web_view_load_uri(window->view(), request.value("uri", "").c_str());
        answer(control, id, true, nullptr);
    } else if (op == "snapshot") {
        // Captures only the visible region; on_snapshot_done writes it to the path the request
        // gave.
        webkit_web_view_get_snapshot(window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot_done,
                                     new Pending{&control, id, request.value("path", "")});
    } else {
        answer(control, id, false, "unknown op");
    }
}

// Watch callback on the socket. A read of zero (the peer closed) or an error ends the channel.
gboolean on_readable(gint descriptor, GIOCondition, gpointer data) {
    TestControl& control = *static_cast<TestControl*>(data);
    char buffer[65536];
    const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
    if (got <= 0) {
        // The test has gone; nothing more can be asked.
        control.socket.reset();
        return G_SOURCE_REMOVE;
    }
    control.pending.append(buffer, static_cast<std::size_t>(got));
    // Handles every complete line in order, and a request split across reads waits in pending for
    // its newline. Reading `{"id":1}\n{"id` handles the first object and keeps `{"id`.
    for (std::size_t end; (end = control.pending.find('\n')) != std::string::npos;) {
        const std::string line = control.pending.substr(0, end);
        control.pending.erase(0, end + 1);
        // Lines that are not JSON objects are dropped without an answer, since they carry no id to
        // answer to.
        const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_object()) {
            handle(control, request);
        }
    }
    return G_SOURCE_CONTINUE;
}

// Sent for every window and only on the finished event, so a test can wait for it after a load
// request.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        send_line(*static_cast<TestControl*>(data),
                  {{"event", "loaded"}, {"uri", uri != nullptr ? uri : ""}});
    }
}

// The posted value is turned into text by JavaScript string conversion, not serialised as JSON.
void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    send_line(*static_cast<TestControl*>(data),
              {{"event", "message"}, {"text", text != nullptr ? text : ""}});
    g_free(text);
}

// initialize connects once at start-up; window_created then wires each new window into the
// channel.
class TestControlPlugin final : public Plugin {
public:
    ~TestControlPlugin() override {
        // The watch has removed itself when the test went (the socket is closed then).
        if (m_watch != 0 && m_control->socket.valid()) {
            g_source_remove(m_watch);
        }
    }

    // Without a listening test the program runs as it would without this component.
    std::expected<std::optional<int>, std::string> initialize(App& app) override {
        // The variable names a Unix socket path. When it is unset, or too long to fit sun_path
        // with its terminating zero, the plugin stays idle; the >= check also keeps the strcpy
        // below inside sun_path.
        const char* path = std::getenv("QUORVEX_TEST_CONTROL");
        if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
            // An empty optional lets start-up go on; a value here would end the program with that
            // code (see GtkApp::initialize_plugins).
            return std::optional<int>();
        }
        // SOCK_CLOEXEC keeps the socket out of any child process the program starts.
        platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path);
        // A failed connection is no error either; the program just runs without control.
        if (!socket.valid() ||
            ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return std::optional<int>();
        }
        // Only the GTK engine links this component.
        m_control = std::make_unique<TestControl>(&dynamic_cast<GtkApp&>(app), std::move(socket));
        // This watch drives on_readable. The "built" event goes out before any window exists, so
        // requests sent at once get "no such window" until a window event arrives.
        m_watch = g_unix_fd_add(m_control->socket.get(), G_IO_IN, on_readable, m_control.get());
        send_line(*m_control, {{"event", "built"}});
        return std::optional<int>();
    }

    // Runs before the window opens, because create_window calls the plugins first, so the start
    // page's load is already reported.
    void window_created(Window& created) override {
        if (m_control == nullptr || !m_control->socket.valid()) {
            return;
        }
        auto& window = dynamic_cast<GtkAppWindow&>(created);
        g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load_changed), m_control.get());
        // The handler is registered on each window's own content manager, and the signal detail
        // must match its name.
        webkit_user_content_manager_register_script_message_handler(window.content_manager(), "quorvexTest");
        g_signal_connect(window.content_manager(), "script-message-received::quorvexTest",
                         G_CALLBACK(on_page_message), m_control.get());
        // Requests pass this label as "window" to address the new window.
        send_line(*m_control, {{"event", "window"}, {"label", window.label()}});
    }

private:
    // Owned here; every callback gets a raw pointer to it.
    std::unique_ptr<TestControl> m_control;
    // Source id of the socket watch; it stays 0 when no test is connected.
    guint m_watch = 0;
};

}  // namespace

// Each call makes an unconnected plugin, which connects in initialize.
std::unique_ptr<Plugin> test_control_plugin() {
    return std::make_unique<TestControlPlugin>();
}

}  // namespace quorvex::framework
