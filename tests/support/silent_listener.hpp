/*
 * Binds a TCP socket to a free loopback port, starts listening, records the port the system chose,
 * and closes the socket when destroyed. Nothing ever calls accept, so connections complete in the
 * backlog and then receive no data. Copying is deleted so only one object closes the socket.
 */
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <stdexcept>

namespace quorvex::test {

// A loopback listener that never accepts: the system completes the TCP connection, but nothing ever
// answers on it, so a TLS handshake with it never ends.
class SilentListener {
public:
    SilentListener() {
#ifdef _WIN32
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket == INVALID_SOCKET) throw std::runtime_error("socket");
        int length = sizeof(sockaddr_in);
#else
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) throw std::runtime_error("socket");
        socklen_t length = sizeof(sockaddr_in);
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port zero in the zeroed address lets bind choose a free port, and getsockname reads that
        // port back into address, so the port is known only once the whole chain has succeeded.
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 4) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A throwing constructor gets no destructor call, so the socket has to be closed here.
            close();
            throw std::runtime_error("cannot listen on loopback");
        }
        m_port = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        close();
    }

    std::uint16_t port() const {
        return m_port;
    }

private:
    void close() {
#ifdef _WIN32
        ::closesocket(m_socket);
#else
        ::close(m_socket);
#endif
    }

#ifdef _WIN32
    SOCKET m_socket = INVALID_SOCKET;
#else
    int m_socket = -1;
#endif
    std::uint16_t m_port = 0;
};

}  // namespace quorvex::test
