#pragma once

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/loopback_socket.hpp"

namespace quorvex::test {

// A loopback HTTP proxy that knows only CONNECT, the way a client reaches an https server through a proxy. It
// keeps every request head it receives, so a test can see what the client told the proxy, and it tunnels only
// to ports on 127.0.0.1, whatever host the request names. With `required_authorization` (the value of a
// Proxy-Authorization header, "Basic dXNlcjpzZWNyZXQ=") a request without exactly that value is answered with
// a Basic challenge (407) and the connection closes.
class ConnectProxy {
public:
    explicit ConnectProxy(std::string required_authorization = {})
        : m_required_authorization(std::move(required_authorization)) {
        std::tie(m_listener, m_port) = listen_on_loopback(16);
        m_acceptor = std::thread([this] { accept_clients(); });
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy() {
        // No thread waits in accept or recv on its own (see `readable`), so none needs a socket closed under
        // it: they all see the flag within a tenth of a second.
        m_stopping = true;
        m_acceptor.join();
        for (std::thread& tunnel : m_tunnels) tunnel.join();
        for (const Socket socket : m_sockets) close_socket(socket);
        close_socket(m_listener);
    }

    std::uint16_t port() const { return m_port; }

    // Every request head so far, in the order they came, each up to its empty line.
    std::vector<std::string> heads() const {
        const std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    bool readable(Socket socket) const { return wait_readable(socket, m_stopping); }

    // Copies until either side closes, then ends the other direction too.
    void pass_on(Socket from, Socket to) const {
        std::vector<char> buffer(16384);
        while (readable(from)) {
            const auto received = ::recv(from, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (received <= 0 ||
                !send_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(received))))
                break;
        }
        shut_socket(to);
        shut_socket(from);
    }

    // Sockets are closed only by the destructor, once every thread has ended.
    Socket keep(Socket socket) {
        const std::lock_guard lock(m_mutex);
        if (socket != no_socket) m_sockets.push_back(socket);
        return socket;
    }

    void accept_clients() {
        while (readable(m_listener)) {
            const Socket client = keep(::accept(m_listener, nullptr, nullptr));
            if (client == no_socket) return;
            m_tunnels.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(Socket client) {
        // The request head, up to its empty line. Anything that does not start like one (a SOCKS greeting, a
        // TLS hello) is not HTTP: the connection closes instead of waiting for a line that never comes.
        std::string received;
        std::size_t head_end = std::string::npos;
        char buffer[4096];
        while (head_end == std::string::npos && received.size() < 16384) {
            if (!readable(client)) return shut_socket(client);
            const auto count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) return shut_socket(client);
            received.append(buffer, static_cast<std::size_t>(count));
            if (received.front() < 'A' || received.front() > 'Z') return shut_socket(client);
            head_end = received.find("\r\n\r\n");
        }
        if (head_end == std::string::npos) return shut_socket(client);
        const std::string head = received.substr(0, head_end + 4);
        {
            const std::lock_guard lock(m_mutex);
            m_heads.push_back(head);
        }
        const auto answer = [client](std::string_view status_and_headers) {
            send_all(client, std::string("HTTP/1.1 ") + std::string(status_and_headers) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            shut_socket(client);
        };
        if (!head.starts_with("CONNECT ")) return answer("400 Bad Request");
        if (!m_required_authorization.empty() &&
            !has_header(head, "proxy-authorization", m_required_authorization)) {
            return answer("407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"quorvex\"");
        }
        const std::string target = head.substr(8, head.find(' ', 8) - 8);
        const auto colon = target.rfind(':');
        const int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
        const Socket server = keep(make_socket());
        if (server == no_socket || port <= 0 || port > 65535 ||
            !connect_to_loopback(server, static_cast<std::uint16_t>(port))) {
            return answer("502 Bad Gateway");
        }
        if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
            !send_all(server, std::string_view(received).substr(head_end + 4))) {
            return shut_socket(client);
        }
        std::thread upstream([this, client, server] { pass_on(client, server); });
        pass_on(server, client);
        upstream.join();
    }

    // Whether a header of that name (in any case) has exactly that value.
    static bool has_header(const std::string& head, std::string_view name, std::string_view value) {
        for (std::size_t start = head.find("\r\n") + 2; start < head.size();) {
            const std::size_t end = head.find("\r\n", start);
            const std::string line = head.substr(start, end - start);
            start = end + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos || colon != name.size()) continue;
            bool same_name = true;
            for (std::size_t index = 0; index < colon; ++index) {
                same_name = same_name && std::tolower(static_cast<unsigned char>(line[index])) == name[index];
            }
            std::string_view rest = std::string_view(line).substr(colon + 1);
            while (rest.starts_with(' ')) rest.remove_prefix(1);
            if (same_name && rest == value) return true;
        }
        return false;
    }

    std::string m_required_authorization;
    Socket m_listener = no_socket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptor;
    std::vector<std::thread>
        m_tunnels;  // only the acceptor adds to it, and it has ended when they are joined
    mutable std::mutex m_mutex;
    std::vector<Socket> m_sockets;
    std::vector<std::string> m_heads;
};

}  // namespace quorvex::test
