/*
 * Keeps one running instance per user with a lock file and a Unix socket in the runtime folder.
 * claim_single_instance tries a non-blocking exclusive flock: the holder replaces any leftover
 * socket file, listens and returns a SingleInstanceListener, while a later start connects, sends
 * one framed hand-over and waits for a four-byte answer. A frame is an identifier and a data size,
 * four bytes each and low byte first, then the data. The running side accepts only peers of its
 * own user and feeds their bytes into a HandOverReader, which never reads past the frame's end.
 */
#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/paths.hpp"

namespace quorvex::platform {

namespace {

// A hand-over names a folder and a command line; anything far larger is no hand-over.
constexpr std::uint32_t largest_message = 1 << 20;
// Identifier and size, each four bytes, before the data.
constexpr std::size_t message_head_size = 8;

std::string error_text(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket's address holds the system's own bytes of the path.
    const std::string& text = path.native();
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is
    // refused too.
    if (text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool wait_ready(int descriptor, short events, std::chrono::steady_clock::time_point deadline) {
    // The remaining time is recomputed on each pass, so a poll cut short by a signal resumes with
    // what is left and the deadline never moves; less than a millisecond left counts as none.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{descriptor, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// A non-blocking send may take only part of the bytes, so the rest waits for POLLOUT again; EINTR
// and EAGAIN just repeat the wait, and MSG_NOSIGNAL makes a closed peer an error rather than
// SIGPIPE.
bool send_all(int descriptor, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(descriptor, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    return true;
}

bool receive_exactly(int descriptor, char* buffer, std::size_t size,
                     std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!wait_ready(descriptor, POLLIN, deadline)) {
            return false;
        }
        const ssize_t got = ::recv(descriptor, buffer + done, size - done, 0);
        // A return of zero is the peer closing before size bytes arrived, a failure like any error
        // other than EINTR and EAGAIN.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return false;
        }
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        }
    }
    return true;
}

// Low byte first: 0x01020304 becomes the bytes 04 03 02 01, and get_u32 reads them back the same
// way.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

std::uint32_t get_u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return value;
}

// Keeps empty pieces and always returns at least one: "a||b|" split at '|' gives a, an empty
// piece, b and another empty piece, and empty data gives one empty piece.
std::vector<std::string> split(std::string_view data, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t at = data.find(separator);
        pieces.emplace_back(data.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        data.remove_prefix(at + 1);
    }
}

// Connects to the running instance's socket, trying while it may still be setting it up.
UniqueFd connect_to_running(const sockaddr_un& address) {
    // With the header's 40 tries and 25 ms pauses this waits about a second in all; each try uses
    // a fresh socket, and an invalid result means no instance accepted.
    for (int attempt = 0; attempt < hand_over_tries; ++attempt) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.valid() &&
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return socket;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(hand_over_pause_milliseconds));
    }
    return UniqueFd();
}

// One deadline, hand_over_timeout_milliseconds from now, covers both the frame and the answer;
// success needs the four answer bytes to equal hand_over_answer.
bool send_hand_over(int socket, const HandOver& message) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(hand_over_timeout_milliseconds);
    const std::string data = encode_hand_over(message);
    std::string frame;
    put_u32(frame, hand_over_identifier);
    put_u32(frame, static_cast<std::uint32_t>(data.size()));
    frame += data;
    char answer[4];
    return send_all(socket, frame, deadline) && receive_exactly(socket, answer, sizeof(answer), deadline) &&
           get_u32(answer) == hand_over_answer;
}

std::expected<UniqueFd, std::string> listen_on(const std::filesystem::path& path,
                                               const sockaddr_un& address) {
    // The lock is ours, so a socket file left here belongs to an instance that has died.
    ::unlink(path.c_str());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return std::unexpected(error_text("socket", errno));
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return std::unexpected(error_text("bind " + path_to_utf8(path), errno));
    }
    // The socket file's permissions let only its owner connect; 8 is the backlog of pending
    // connections.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), 8) != 0) {
        return std::unexpected(error_text("listen " + path_to_utf8(path), errno));
    }
    return socket;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
    std::string data = hand_over.working_directory;
    for (const std::string& argument : hand_over.arguments) {
        data.push_back('\0');
        data += argument;
    }
    return data;
}

// Only the two known identifiers decode, the legacy one with '|' between pieces. The first piece
// is the working directory; empty data yields an empty directory and no arguments.
std::optional<HandOver> decode_hand_over(std::uint32_t identifier, std::string_view data) {
    char separator = 0;
    if (identifier == hand_over_identifier) {
        separator = '\0';
    } else if (identifier == legacy_hand_over_identifier) {
        separator = '|';
    } else {
        return std::nullopt;
    }
    std::vector<std::string> pieces = split(data, separator);
    HandOver hand_over;
    hand_over.working_directory = std::move(pieces.front());
    hand_over.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                               std::make_move_iterator(pieces.end()));
    return hand_over;
}

std::filesystem::path single_instance_lock_path(const std::filesystem::path& runtime_folder,
                                                std::string_view identifier) {
    return runtime_folder / (std::string(identifier) + "-sim");
}

std::filesystem::path single_instance_socket_path(const std::filesystem::path& runtime_folder,
                                                  std::string_view identifier) {
    return runtime_folder / (std::string(identifier) + "-siw");
}

// The listening socket is non-blocking, so this returns nothing at once when no peer waits;
// accepted sockets are non-blocking too, for read_available.
std::optional<HandOverConnection> SingleInstanceListener::accept() const {
    UniqueFd peer(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.valid()) {
        return std::nullopt;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::getuid()) {
        return std::nullopt;
    }
    return HandOverConnection(std::move(peer));
}

// Example: from empty, 20 arriving bytes whose head announces 6 data bytes are taken as 8 and then
// 6, the status becomes complete, and the last 6 bytes are not taken.
HandOverReader::Status HandOverReader::take(std::string_view bytes) {
    // The head first, then the data it announces: one piece may hold the end of both.
    while (wanted() > 0 && !bytes.empty()) {
        const std::size_t taken = std::min(wanted(), bytes.size());
        m_received.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (m_received.size() < message_head_size) {
            continue;
        }
        const std::uint32_t size = get_u32(m_received.data() + 4);
        // The size is checked as soon as the head is whole, before wanted() adds it, so at most 8
        // plus largest_message bytes are ever kept; a size of zero completes with the head alone.
        if (size > largest_message) {
            m_status = Status::invalid;
        } else if (m_received.size() == message_head_size + size) {
            m_status = Status::complete;
        }
    }
    return m_status;
}

std::size_t HandOverReader::wanted() const {
    if (m_status != Status::need_more) {
        return 0;
    }
    if (m_received.size() < message_head_size) {
        return message_head_size - m_received.size();
    }
    // Head plus announced size minus what is in: a head announcing 100 with 30 bytes received
    // wants 78.
    return message_head_size + get_u32(m_received.data() + 4) - m_received.size();
}

std::optional<HandOver> HandOverReader::hand_over() const {
    if (m_status != Status::complete) {
        return std::nullopt;
    }
    // The identifier is the first four bytes; an unknown one gives nothing even for a complete
    // message.
    return decode_hand_over(get_u32(m_received.data()),
                            std::string_view(m_received).substr(message_head_size));
}

HandOverConnection::Progress HandOverConnection::read_available() {
    char buffer[65536];
    for (;;) {
        // Asking recv for no more than wanted() leaves anything a peer sends after its message in
        // the socket.
        const ssize_t got = ::recv(m_peer.get(), buffer, std::min(m_reader.wanted(), sizeof(buffer)), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::waiting;
        }
        // Zero means the peer closed before the message was whole; other errors drop the
        // connection as well.
        if (got <= 0) {
            return Progress::dropped;
        }
        const auto status = m_reader.take(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (status == HandOverReader::Status::invalid) {
            return Progress::dropped;
        }
        if (status == HandOverReader::Status::complete) {
            // Four bytes fit into any fresh socket's buffer; a peer that cannot take them has gone.
            std::string answer;
            put_u32(answer, hand_over_answer);
            ::send(m_peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return Progress::finished;
        }
    }
}

std::expected<std::variant<SingleInstanceListener, SecondStart>, std::string> claim_single_instance(
    const std::filesystem::path& runtime_folder, std::string_view identifier, const HandOver& message) {
    const std::filesystem::path socket_path = single_instance_socket_path(runtime_folder, identifier);
    const auto address = socket_address(socket_path);
    if (!address) {
        return std::unexpected("the runtime folder's path is too long for a socket: " +
                               path_to_utf8(socket_path));
    }
    const std::filesystem::path lock_path = single_instance_lock_path(runtime_folder, identifier);
    // O_NOFOLLOW refuses a symbolic link at the lock path; the file is created readable and
    // writable by its owner only.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!lock.valid()) {
        return std::unexpected(error_text("open " + path_to_utf8(lock_path), errno));
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; the lock lasts as long as its
    // descriptor, which moves into the listener.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        auto socket = listen_on(socket_path, *address);
        if (!socket) {
            return std::unexpected(socket.error());
        }
        return SingleInstanceListener(std::move(lock), std::move(*socket));
    }
    if (errno != EWOULDBLOCK) {
        return std::unexpected(error_text("flock " + path_to_utf8(lock_path), errno));
    }
    const UniqueFd running = connect_to_running(*address);
    // handed_over is false when no connection succeeded within the tries, and also when the send
    // or the answer failed or timed out.
    return SecondStart{running.valid() && send_hand_over(running.get(), message)};
}

}  // namespace quorvex::platform
