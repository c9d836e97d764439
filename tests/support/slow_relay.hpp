#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::test {

// A loopback relay for one connection to another loopback port. It hands the client's bytes on at once and
// the server's a few at a time with a pause between them, so that every single wait for the server is short
// while the whole exchange (a TLS handshake, say) takes long.
class SlowRelay {
public:
    SlowRelay(std::uint16_t target_port, std::size_t piece, std::chrono::milliseconds pause)
        : m_target_port(target_port), m_piece(piece), m_pause(pause) {
#ifdef _WIN32
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        m_listener = make_socket();
        sockaddr_in address = loopback(0);
#ifdef _WIN32
        int length = sizeof address;
#else
        socklen_t length = sizeof address;
#endif
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close_socket(m_listener);
            throw std::runtime_error("cannot listen on loopback");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { relay(); });
    }
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;
    ~SlowRelay() {
        m_stopping = true;
        for (const Socket socket : {m_listener, m_client.load(), m_server.load()}) shut(socket);
#ifdef _WIN32
        // Only closing a socket ends a wait in accept or recv on Windows; a client that keeps its connection
        // for later requests would otherwise hold the relay until it drops the connection.
        close_socket(std::exchange(m_listener, no_socket));
        close_socket(m_client.exchange(no_socket));
        close_socket(m_server.exchange(no_socket));
#endif
        if (m_thread.joinable()) m_thread.join();
        for (const Socket socket : {m_listener, m_client.load(), m_server.load()}) close_socket(socket);
    }

    std::uint16_t port() const {
        return m_port;
    }

private:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket no_socket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket no_socket = -1;
#endif

    static Socket make_socket() {
#ifdef _WIN32
        const Socket made = ::socket(AF_INET, SOCK_STREAM, 0);
#else
        const Socket made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        if (made == no_socket) throw std::runtime_error("socket");
        return made;
    }

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    static void shut(Socket socket) {
#ifdef _WIN32
        if (socket != no_socket) ::shutdown(socket, SD_BOTH);
#else
        if (socket != no_socket) ::shutdown(socket, SHUT_RDWR);
#endif
    }

    static void close_socket(Socket socket) {
#ifdef _WIN32
        if (socket != no_socket) ::closesocket(socket);
#else
        if (socket != no_socket) ::close(socket);
#endif
    }

    static bool send_all(Socket socket, const char* data, int size) {
        while (size > 0) {
            const auto sent = ::send(socket, data, size, 0);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<int>(sent);
        }
        return true;
    }

    void relay() {
        m_client = ::accept(m_listener, nullptr, nullptr);
        if (m_client == no_socket || m_stopping) return;
        m_server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_server == no_socket) return;
        const sockaddr_in target = loopback(m_target_port);
        if (::connect(m_server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return;
        std::thread upstream([this] {
            std::vector<char> buffer(16384);
            for (;;) {
                const auto received = ::recv(m_client, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (received <= 0 || !send_all(m_server, buffer.data(), static_cast<int>(received))) break;
            }
            shut(m_server);
        });
        std::vector<char> buffer(m_piece);
        while (!m_stopping) {
            const auto received = ::recv(m_server, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (received <= 0 || !send_all(m_client, buffer.data(), static_cast<int>(received))) break;
            std::this_thread::sleep_for(m_pause);
        }
        shut(m_client);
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
