/*
 * Two GTK plugins: one keeps a single running instance and passes each later start's command line
 * and working directory to a handler; the other keeps each window's size, position and maximised
 * state across runs. The single-instance plugin claims a listener in initialize, and the main loop
 * then watches its socket and each accepted peer, with a time limit per peer. The window-state
 * plugin reads its file in initialize, applies the saved state in window_created, follows GTK's
 * configure and window-state signals, and replaces the file at exit. Callbacks get raw pointers to
 * std::list elements, which stay in place until erased.
 */
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <variant>

#include "framework/gtk_app.hpp"
#include "framework/single_instance.hpp"
#include "platform/files.hpp"

namespace quorvex::framework {

namespace {

// This process's command line as the system keeps it, the program path first.
std::vector<std::string> own_arguments() {
    gchar* contents = nullptr;
    gsize length = 0;
    std::vector<std::string> arguments;
    // The file holds the arguments separated by NUL bytes; if it cannot be read, the list stays
    // empty.
    if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        std::string_view rest(contents, length);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\0');
            arguments.emplace_back(rest.substr(0, end));
            // For "a\0b\0" this yields "a" and then "b". A last argument without a trailing NUL
            // gives npos, so substr takes the whole rest and the whole rest is removed.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        g_free(contents);
    }
    return arguments;
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}
    // Every loop source holds a pointer to this plugin or to one of its list elements, so all of
    // them are removed before the members go.
    ~SingleInstancePlugin() override {
        if (m_watch != 0) {
            g_source_remove(m_watch);
        }
        while (!m_connections.empty()) {
            close(m_connections.begin());
        }
    }

    // An empty optional lets start-up go on; a value, here 0, ends this start.
    std::expected<std::optional<int>, std::string> initialize(GtkApp& app) override {
        gchar* directory = g_get_current_dir();
        // Working directory and arguments are gathered first because they are what a second start
        // sends to the first one.
        HandOver message{directory, own_arguments()};
        g_free(directory);
        const std::filesystem::path runtime_folder = g_get_user_runtime_dir();
        // The returned error code is true only on failure.
        if (auto created = platform::create_private_directories(runtime_folder); created) {
            return std::unexpected("the runtime folder cannot be created: " +
                                   platform::error_code_text(created));
        }
        auto claimed = claim_single_instance(runtime_folder, app.context().config.identifier, message);
        if (!claimed) {
            return std::unexpected(claimed.error());
        }
        if (std::holds_alternative<SecondStart>(*claimed)) {
            // Handed over or not, a second start ends here without a trace of its own.
            return std::optional<int>(0);
        }
        // m_app is set only in the first instance, and on_readable relies on it.
        m_listener.emplace(std::move(std::get<SingleInstanceListener>(*claimed)));
        m_app = &app;
        // The watch id is kept so that the destructor can remove it.
        m_watch = g_unix_fd_add(m_listener->socket(), G_IO_IN, on_connection, this);
        return std::optional<int>();
    }

private:
    // A peer whose message is still coming, with the loop's watch on it and its time limit.
    struct Connection {
        // Back-pointer for the static callbacks, which receive only the Connection.
        SingleInstancePlugin* plugin;
        HandOverConnection connection;
        guint watch = 0;
        guint timeout = 0;
    };
    using Connections = std::list<Connection>;

    // Removes the connection and its sources; the source that is running is removed by its return value.
    void close(Connections::iterator connection, guint running_source = 0) {
        // A callback that returns G_SOURCE_REMOVE must not also remove its own source, so it
        // passes its id here. on_readable passes the watch, and only the timeout is removed.
        for (const guint source : {connection->watch, connection->timeout}) {
            if (source != 0 && source != running_source) {
                g_source_remove(source);
            }
        }
        // Erased only after both sources are gone, because each of them points at this element.
        m_connections.erase(connection);
    }

    // Callbacks know their Connection only by address, while erase needs an iterator.
    Connections::iterator find(const Connection* connection) {
        return std::ranges::find_if(m_connections,
                                    [&](const Connection& item) { return &item == connection; });
    }

    static gboolean on_connection(gint, GIOCondition, gpointer self) {
        auto* plugin = static_cast<SingleInstancePlugin*>(self);
        // If accept yields nothing, the listener watch still stays, because it returns
        // G_SOURCE_CONTINUE.
        if (auto connection = plugin->m_listener->accept()) {
            Connection& added =
                plugin->m_connections.emplace_back(Connection{plugin, std::move(*connection), 0, 0});
            // &added stays valid because list elements never move; close removes both sources
            // before it erases the element.
            added.watch = g_unix_fd_add(added.connection.socket(), G_IO_IN, on_readable, &added);
            // A peer that never finishes its message is dropped after
            // receive_timeout_milliseconds.
            added.timeout = g_timeout_add(receive_timeout_milliseconds, on_timeout, &added);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        SingleInstancePlugin& plugin = *connection->plugin;
        // Only finished yields a hand-over. Any other end of waiting also closes the connection,
        // but nothing is delivered.
        const auto progress = connection->connection.read_available();
        if (progress == HandOverConnection::Progress::waiting) {
            return G_SOURCE_CONTINUE;
        }
        std::optional<HandOver> hand_over;
        if (progress == HandOverConnection::Progress::finished) {
            // Taken out before close destroys the connection that holds it.
            hand_over = connection->connection.hand_over();
        }
        // connection->watch is read while the arguments are evaluated, before close frees the
        // element. After this line connection dangles.
        plugin.close(plugin.find(connection), connection->watch);
        if (hand_over) {
            // The handler runs only after the peer is gone, so whatever it does cannot touch a
            // half-closed connection.
            plugin.m_handler(*plugin.m_app, hand_over->arguments, hand_over->working_directory);
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        SingleInstancePlugin& plugin = *connection->plugin;
        // Passes its own id, so close removes only the read watch.
        plugin.close(plugin.find(connection), connection->timeout);
        return G_SOURCE_REMOVE;
    }

    SecondInstanceHandler m_handler;
    std::optional<SingleInstanceListener> m_listener;
    Connections m_connections;
    GtkApp* m_app = nullptr;
    guint m_watch = 0;
};

// Keeps the selected properties of every window: read when the application is built, applied as a
// window is created, followed while it lives, written at the exit event.
class WindowStatePlugin final : public Plugin {
public:
    // flags is a mask of window_state_size, window_state_position and window_state_maximized,
    // which apply checks one by one.
    WindowStatePlugin(std::string file_name, unsigned flags)
        : m_file_name(std::move(file_name)), m_flags(flags) {}

    std::expected<std::optional<int>, std::string> initialize(GtkApp& app) override {
        // Without a roaming data directory m_path stays empty, and exit writes nothing.
        if (auto directory = app.roaming_data_directory()) {
            m_path = *directory / m_file_name;
            // The read is capped at 1 << 20 = 1,048,576 bytes. A file that is unreadable or cannot
            // be parsed leaves the states empty.
            if (auto text = platform::read_file(m_path, 1 << 20)) {
                if (auto states = parse_window_states(*text)) {
                    m_states = std::move(*states);
                }
            }
        }
        return std::optional<int>();
    }

    void window_created(GtkAppWindow& window) override {
        // The list element's address is the signal data, so it must outlive the window's signals.
        auto& tracked = m_tracked.emplace_back(Tracked{this, window.label(), window.native()});
        if (const auto saved = m_states.find(window.label()); saved != m_states.end()) {
            apply(window, saved->second);
        } else {
            // A new label gets a default entry, so it is written at exit even if no event ever
            // captures it.
            m_states[window.label()] = WindowState{};
        }
        g_signal_connect(window.native(), "configure-event", G_CALLBACK(on_configure), &tracked);
        g_signal_connect(window.native(), "window-state-event", G_CALLBACK(on_window_state), &tracked);
    }

    void exit(GtkApp&) override {
        if (m_path.empty()) {
            return;
        }
        // Every failure is ignored: the next start simply opens at the default place.
        if (platform::create_private_directories(m_path.parent_path())) {
            return;
        }
        // The text is written to "<name>.tmp" and renamed over the old file, so a failed write
        // leaves the previous file whole. A falsy result means success.
        std::filesystem::path temporary = m_path;
        temporary += ".tmp";
        if (!platform::write_file_flushed(temporary, write_window_states(m_states))) {
            std::error_code ignored;
            std::filesystem::rename(temporary, m_path, ignored);
        }
    }

private:
    struct Tracked {
        WindowStatePlugin* plugin;
        std::string label;
        GtkWindow* window;
    };

    void apply(GtkAppWindow& window, const WindowState& state) {
        GtkWindow* native = window.native();
        const WindowConfig& config = window.config();
        // Size is applied only when both sides are non-zero, and raised to the configured minimum:
        // a saved 300×200 with a 400×300 minimum opens at 400×300.
        if ((m_flags & window_state_size) != 0 && state.width > 0 && state.height > 0) {
            gtk_window_set_default_size(native,
                                        std::max<int>(static_cast<int>(state.width), config.min_width),
                                        std::max<int>(static_cast<int>(state.height), config.min_height));
        }
        if ((m_flags & window_state_position) != 0 && lies_on_a_monitor(state)) {
            gtk_window_move(native, state.x, state.y);
        }
        if ((m_flags & window_state_maximized) != 0 && state.maximized) {
            gtk_window_maximize(native);
        }
    }

    // A position saved on a monitor that is no longer connected would open the window out of sight.
    static bool lies_on_a_monitor(const WindowState& state) {
        GdkDisplay* display = gdk_display_get_default();
        // A zero size becomes 1×1, so a saved point at (x, y) can still overlap a monitor.
        const Rectangle window{state.x, state.y, std::max<std::int64_t>(state.width, 1),
                               std::max<std::int64_t>(state.height, 1)};
        for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &area);
            if (rectangles_overlap(window, Rectangle{area.x, area.y, area.width, area.height})) {
                return true;
            }
        }
        return false;
    }

    void capture(const Tracked& tracked) {
        // operator[] creates the entry if the label is somehow missing.
        WindowState& state = m_states[tracked.label];
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(tracked.window));
        // Before the widget is realised there is no GdkWindow, and no state flags count as set.
        const GdkWindowState flags = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
        state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        state.visible = gtk_widget_get_visible(GTK_WIDGET(tracked.window));
        state.decorated = gtk_window_get_decorated(tracked.window);
        // Size and position are those of the normal window, so a maximised one comes back to them.
        if (state.maximized || state.fullscreen || (flags & GDK_WINDOW_STATE_ICONIFIED) != 0) {
            return;
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(tracked.window, &width, &height);
        int x = 0;
        int y = 0;
        gtk_window_get_position(tracked.window, &x, &y);
        // Negative sizes are clamped to 0 before the unsigned cast, and apply skips a size of 0.
        state.width = static_cast<std::uint32_t>(std::max(width, 0));
        state.height = static_cast<std::uint32_t>(std::max(height, 0));
        // prev_x and prev_y change only on a real move, so repeated configure events at one spot
        // keep the earlier position.
        if (x != state.x || y != state.y) {
            state.prev_x = state.x;
            state.prev_y = state.y;
            state.x = x;
            state.y = y;
        }
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        auto* tracked = static_cast<Tracked*>(data);
        tracked->plugin->capture(*tracked);
        // FALSE lets other handlers see the event too.
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
        auto* tracked = static_cast<Tracked*>(data);
        tracked->plugin->capture(*tracked);
        return FALSE;
    }

    std::string m_file_name;
    unsigned m_flags;
    std::filesystem::path m_path;
    WindowStates m_states;
    std::list<Tracked> m_tracked;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

std::unique_ptr<Plugin> window_state_plugin(std::string file_name, unsigned flags) {
    return std::make_unique<WindowStatePlugin>(std::move(file_name), flags);
}

}  // namespace quorvex::framework
