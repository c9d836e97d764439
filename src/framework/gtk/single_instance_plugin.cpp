/*
 * A plugin that keeps one running process per application identifier and hands later starts'
 * command lines to it. initialize reads the working directory and this process's arguments,
 * creates the user runtime folder and claims the instance there. A second start returns exit code
 * 0, while the first keeps the listener and watches its socket on the GLib loop. Each accepted
 * peer gets a read watch and a timeout, and whichever ends first closes that connection. A
 * complete hand-over then calls the handler with the peer's arguments and working directory.
 * Connections live in a std::list, so the element addresses given to GLib stay valid while others
 * are added or erased.
 */
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <list>
#include <variant>

#include "framework/gtk/gtk_app.hpp"
#include "platform/files.hpp"
#include "platform/linux/single_instance.hpp"

namespace quorvex::framework {

namespace {

using platform::HandOver;
using platform::HandOverConnection;
using platform::SecondStart;
using platform::SingleInstanceListener;

// This process's command line as the system keeps it, the program path first.
std::vector<std::string> own_arguments() {
    gchar* contents = nullptr;
    gsize length = 0;
    std::vector<std::string> arguments;
    // A file that cannot be read gives an empty argument list.
    if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        std::string_view rest(contents, length);
        // The file separates arguments with NUL and ends with one, so "app\0--x\0" gives {"app",
        // "--x"}; the trailing NUL empties the rest without adding an empty argument, and text
        // after the last NUL is taken whole.
        while (!rest.empty()) {
            const std::size_t end = rest.find('\0');
            arguments.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        g_free(contents);
    }
    return arguments;
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}
    // Removes the listener watch and every connection's sources, so no GLib callback reaches a
    // destroyed plugin.
    ~SingleInstancePlugin() override {
        if (m_watch != 0) {
            g_source_remove(m_watch);
        }
        while (!m_connections.empty()) {
            close(m_connections.begin());
        }
    }

    std::expected<std::optional<int>, std::string> initialize(App& app) override {
        gchar* directory = g_get_current_dir();
        HandOver message{directory, own_arguments()};
        g_free(directory);
        const std::filesystem::path runtime_folder = g_get_user_runtime_dir();
        // A set error code means failure; an empty one means the folder exists.
        if (auto created = platform::create_private_directories(runtime_folder); created) {
            return std::unexpected("the runtime folder cannot be created: " +
                                   platform::error_code_text(created));
        }
        auto claimed =
            platform::claim_single_instance(runtime_folder, app.context().config.identifier, message);
        if (!claimed) {
            return std::unexpected(claimed.error());
        }
        if (std::holds_alternative<SecondStart>(*claimed)) {
            // Handed over or not, a second start ends here without a trace of its own.
            return std::optional<int>(0);
        }
        // Only the first start gets here; the listener and the app are kept for the callbacks.
        m_listener.emplace(std::move(std::get<SingleInstanceListener>(*claimed)));
        m_app = &app;
        m_watch = g_unix_fd_add(m_listener->socket(), G_IO_IN, on_connection, this);
        // An empty optional lets the application go on to run.
        return std::optional<int>();
    }

private:
    // A peer whose message is still coming, with the loop's watch on it and its time limit.
    struct Connection {
        // A back pointer, as the static callbacks receive only the Connection as user data.
        SingleInstancePlugin* plugin;
        HandOverConnection connection;
        guint watch = 0;
        guint timeout = 0;
    };
    using Connections = std::list<Connection>;

    // Removes the connection and its sources; the source that is running is removed by its return value.
    void close(Connections::iterator connection, guint running_source = 0) {
        // The source whose callback is closing is skipped; it goes away when that callback returns
        // G_SOURCE_REMOVE.
        for (const guint source : {connection->watch, connection->timeout}) {
            if (source != 0 && source != running_source) {
                g_source_remove(source);
            }
        }
        m_connections.erase(connection);
    }

    // Looks the connection up by address, comparing it with each list element in turn.
    Connections::iterator find(const Connection* connection) {
        return std::ranges::find_if(m_connections,
                                    [&](const Connection& item) { return &item == connection; });
    }

    static gboolean on_connection(gint, GIOCondition, gpointer self) {
        auto* plugin = static_cast<SingleInstancePlugin*>(self);
        // A failed accept adds nothing, and the listener keeps watching.
        if (auto connection = plugin->m_listener->accept()) {
            Connection& added =
                plugin->m_connections.emplace_back(Connection{plugin, std::move(*connection), 0, 0});
            // The list element's address stays fixed, so it can serve as user data for both
            // sources.
            added.watch = g_unix_fd_add(added.connection.socket(), G_IO_IN, on_readable, &added);
            added.timeout = g_timeout_add(platform::receive_timeout_milliseconds, on_timeout, &added);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        SingleInstancePlugin& plugin = *connection->plugin;
        const auto progress = connection->connection.read_available();
        // Still waiting for data keeps the watch; any other progress ends the connection.
        if (progress == HandOverConnection::Progress::waiting) {
            return G_SOURCE_CONTINUE;
        }
        std::optional<HandOver> hand_over;
        if (progress == HandOverConnection::Progress::finished) {
            // Only a finished read yields a hand-over; other outcomes close the connection without
            // calling the handler.
            hand_over = connection->connection.hand_over();
        }
        // The hand-over is copied out before close erases the connection, and the handler runs
        // only afterwards, using plugin members alone.
        plugin.close(plugin.find(connection), connection->watch);
        if (hand_over) {
            plugin.m_handler(*plugin.m_app, hand_over->arguments, hand_over->working_directory);
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        SingleInstancePlugin& plugin = *connection->plugin;
        // The time limit closes the connection whatever has arrived, removing its read watch.
        plugin.close(plugin.find(connection), connection->timeout);
        return G_SOURCE_REMOVE;
    }

    SecondInstanceHandler m_handler;
    std::optional<SingleInstanceListener> m_listener;
    Connections m_connections;
    App* m_app = nullptr;
    guint m_watch = 0;
};

}  // namespace

// The handler is called on the main loop for each complete hand-over from a later start.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace quorvex::framework
