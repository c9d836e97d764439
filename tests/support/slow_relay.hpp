#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/loopback_socket.hpp"

namespace quorvex::test {

// A loopback relay for one connection to another loopback port. It hands the client's bytes on at once and
// the server's a few at a time with a pause between them, so that every single wait for the server is short
// while the whole exchange (a TLS handshake, say) takes long.
class SlowRelay {
public:
    SlowRelay(std::uint16_t target_port, std::size_t piece, std::chrono::milliseconds pause)
        : m_target_port(target_port), m_piece(piece), m_pause(pause) {
        std::tie(m_listener, m_port) = listen_on_loopback(1);
        m_thread = std::thread([this] { relay(); });
    }
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;
    ~SlowRelay() {
        m_stopping = true;
        for (const Socket socket : {m_listener, m_client.load(), m_server.load()}) shut_socket(socket);
        // Every wait ends by itself once stopping is set; sockets close only after the threads have ended.
        if (m_thread.joinable()) m_thread.join();
        for (const Socket socket : {m_listener, m_client.load(), m_server.load()}) close_socket(socket);
    }

    std::uint16_t port() const {
        return m_port;
    }

private:
    void relay() {
        if (!wait_readable(m_listener, m_stopping)) return;
        m_client = ::accept(m_listener, nullptr, nullptr);
        if (m_client == no_socket || m_stopping) return;
        m_server = make_socket();
        if (!connect_to_loopback(m_server, m_target_port)) return;
        std::thread upstream([this] {
            std::vector<char> buffer(16384);
            while (wait_readable(m_client, m_stopping)) {
                const auto received = ::recv(m_client, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (received <= 0 ||
                    !send_all(m_server, std::string_view(buffer.data(), static_cast<std::size_t>(received))))
                    break;
            }
            shut_socket(m_server);
        });
        std::vector<char> buffer(m_piece);
        while (wait_readable(m_server, m_stopping)) {
            const auto received = ::recv(m_server, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (received <= 0 ||
                !send_all(m_client, std::string_view(buffer.data(), static_cast<std::size_t>(received))))
                break;
            std::this_thread::sleep_for(m_pause);
        }
        shut_socket(m_client);
        upstream.join();
    }

    std::uint16_t m_target_port;
    std::size_t m_piece;
    std::chrono::milliseconds m_pause;
    Socket m_listener = no_socket;
    std::atomic<Socket> m_client = no_socket;
    std::atomic<Socket> m_server = no_socket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

}  // namespace quorvex::test
