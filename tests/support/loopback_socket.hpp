#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

// The few socket calls that the loopback test helpers (relays, proxies) share, the same on both systems.
namespace quorvex::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket no_socket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket no_socket = -1;
#endif

inline Socket make_socket() {
#ifdef _WIN32
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const Socket made = ::socket(AF_INET, SOCK_STREAM, 0);
#else
    const Socket made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (made == no_socket) throw std::runtime_error("socket");
    return made;
}

inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

inline void shut_socket(Socket socket) {
#ifdef _WIN32
    if (socket != no_socket) ::shutdown(socket, SD_BOTH);
#else
    if (socket != no_socket) ::shutdown(socket, SHUT_RDWR);
#endif
}

inline void close_socket(Socket socket) {
#ifdef _WIN32
    if (socket != no_socket) ::closesocket(socket);
#else
    if (socket != no_socket) ::close(socket);
#endif
}

// A socket that listens on a free loopback port, with that port.
inline std::pair<Socket, std::uint16_t> listen_on_loopback(int backlog) {
    const Socket listener = make_socket();
    sockaddr_in address = loopback_address(0);
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(listener);
        throw std::runtime_error("cannot listen on loopback");
    }
    return {listener, ntohs(address.sin_port)};
}

inline bool connect_to_loopback(Socket socket, std::uint16_t port) {
    const sockaddr_in address = loopback_address(port);
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A peer that has gone away makes the send fail; on Linux it would otherwise end the whole test program with
// SIGPIPE. Windows raises no such signal.
#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0;
#endif

inline bool send_all(Socket socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), send_flags);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Waits until `socket` has something to read (or has closed), and gives up once `stopping` is set. Under
// Wine nothing but closing a socket ends a wait in accept or recv on it, and closing one that another
// thread waits on can bring the Wine server down, so helpers wait here and close only after their threads end.
inline bool wait_readable(Socket socket, const std::atomic<bool>& stopping) {
    while (!stopping) {
        fd_set sockets;
        FD_ZERO(&sockets);
        FD_SET(socket, &sockets);
        timeval wait{0, 100'000};
        const int ready = ::select(static_cast<int>(socket) + 1, &sockets, nullptr, nullptr, &wait);
        if (ready != 0) return ready > 0;
    }
    return false;
}

}  // namespace quorvex::test
