#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/unique_fd.hpp"

// One running instance per user, without a message bus: the first start holds a lock file and
// listens on a socket beside it, both only for the user; a later start finds the lock taken and
// hands its command line over through the socket.
namespace quorvex::platform {

// What a second start sends: its working directory and its arguments, the program path first.
struct HandOver {
    std::string working_directory;
    std::vector<std::string> arguments;
};

inline constexpr std::uint32_t hand_over_identifier = 1543;         // pieces separated by NUL
inline constexpr std::uint32_t legacy_hand_over_identifier = 1542;  // pieces separated by '|'
inline constexpr std::uint32_t hand_over_answer = 1;

// The tries, pauses and time-out of a second start.
inline constexpr int hand_over_tries = 40;
inline constexpr int hand_over_pause_milliseconds = 25;
inline constexpr int hand_over_timeout_milliseconds = 10'000;

// The data of the message: the working directory, then a NUL byte before each argument.
std::string encode_hand_over(const HandOver& hand_over);

// The pieces of a received message, or nothing for an identifier that carries no hand-over (such
// a message is answered without acting).
std::optional<HandOver> decode_hand_over(std::uint32_t identifier, std::string_view data);

// The names of the lock file and the socket in the runtime folder.
std::filesystem::path single_instance_lock_path(const std::filesystem::path& runtime_folder,
                                                std::string_view identifier);
std::filesystem::path single_instance_socket_path(const std::filesystem::path& runtime_folder,
                                                  std::string_view identifier);

// The reading of one message, fed with its bytes as they arrive, in pieces of any size. It takes no
// more than the message still needs, so the outcome depends on the bytes alone, never on how the
// system split them: what a peer sends after a whole message is no part of it and stays unread.
class HandOverReader {
public:
    enum class Status { need_more, complete, invalid };

    // Takes the front of `bytes` that the message still needs. `invalid` once the head announces a
    // message far too large.
    Status take(std::string_view bytes);

    Status status() const { return m_status; }

    // How many more bytes the message needs; none once it is complete or invalid.
    std::size_t wanted() const;

    // The hand-over of a complete message, when its identifier carries one.
    std::optional<HandOver> hand_over() const;

private:
    std::string m_received;
    Status m_status = Status::need_more;
};

// One connected peer's message, read as its bytes arrive: the running instance reads on its main loop,
// which must never wait for a peer that is slow or sends nothing.
class HandOverConnection {
public:
    explicit HandOverConnection(UniqueFd peer) : m_peer(std::move(peer)) {}

    int socket() const { return m_peer.get(); }

    enum class Progress { waiting, finished, dropped };
    // Takes what has arrived of the message, without waiting and without reading past its end.
    // `finished` once the whole message is in and answered; `dropped` when the peer ended before that
    // or announced a message far too large.
    Progress read_available();

    // The hand-over of a finished message, when its identifier carries one.
    std::optional<HandOver> hand_over() const { return m_reader.hand_over(); }

private:
    UniqueFd m_peer;
    HandOverReader m_reader;
};

// How long the running instance keeps a connection whose message is not complete: as long as a
// second start waits for its answer.
inline constexpr int receive_timeout_milliseconds = hand_over_timeout_milliseconds;

// The first start's hold on the lock and its listening socket; both are released with the object,
// and also when the process dies, so a later start can take a stale socket over.
class SingleInstanceListener {
public:
    SingleInstanceListener(UniqueFd lock, UniqueFd socket)
        : m_lock(std::move(lock)), m_socket(std::move(socket)) {}

    int socket() const { return m_socket.get(); }

    // Takes one waiting connection when its peer is the same user; another account must not be
    // able to raise the window.
    std::optional<HandOverConnection> accept() const;

private:
    UniqueFd m_lock;
    UniqueFd m_socket;
};

struct SecondStart {
    bool handed_over = false;  // false: no running instance answered within the tries
};

// Becomes the single instance, or, when another process holds the lock, hands `message` over to it.
// Fails only when the runtime folder cannot hold the lock file or the socket.
std::expected<std::variant<SingleInstanceListener, SecondStart>, std::string> claim_single_instance(
    const std::filesystem::path& runtime_folder, std::string_view identifier, const HandOver& message);

}  // namespace quorvex::platform
