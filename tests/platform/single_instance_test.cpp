/*
 * Checks the Linux single-instance mechanism in three parts: the hand-over message format, the
 * incremental HandOverReader, and claim_single_instance. With claim_single_instance, the first
 * claimant gets a SingleInstanceListener on a socket in the given folder, and a later one gets
 * SecondStart and sends its working directory and arguments. message_head builds the little-endian
 * head that precedes a message, and read_in_pieces feeds one stream to a reader in chosen splits.
 * In the socket tests the parent plays the running instance, waiting with poll and then reading
 * only what has arrived. The timing tests bound how long a second start waits when nobody answers.
 */
#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <variant>

#include "support/temporary_directory.hpp"

namespace quorvex::platform {
namespace {

using namespace std::string_literals;

TEST(HandOverMessage, PiecesAndSeparators) {
    // Pieces are joined with NUL separators rather than ended by them. So the empty last argument
    // shows only as the final NUL, yet it still decodes back as an argument.
    const HandOver message{"/home/user", {"/opt/quorvex/quorvex", "--x", ""}};
    const std::string data = encode_hand_over(message);
    EXPECT_EQ(data, "/home/user\0/opt/quorvex/quorvex\0--x\0"s);
    const auto decoded = decode_hand_over(hand_over_identifier, data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/home/user");
    EXPECT_EQ(decoded->arguments, message.arguments);

    // The legacy identifier selects the '|'-separated form, and an unknown identifier such as 7
    // decodes to nothing.
    const auto legacy = decode_hand_over(legacy_hand_over_identifier, "/w|a|b");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->working_directory, "/w");
    EXPECT_EQ(legacy->arguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(decode_hand_over(7, "/w"));
}

// Identifier and size, four bytes each with the lowest first, as a second start sends them.
std::string message_head(std::uint32_t identifier, std::uint32_t size) {
    std::string head;
    for (const std::uint32_t value : {identifier, size}) {
        // Each value becomes four bytes with the lowest first, so a size of 6 gives 06 00 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            head.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    return head;
}

// What a reader made of a stream: where the message stands, and the hand-over it carries.
struct ReadOutcome {
    HandOverReader::Status status;
    std::optional<HandOver> hand_over;
};

// The cuts are ascending offsets into the stream. Each piece runs from the previous cut up to this
// one, and whatever follows the last cut is fed at the end, so an empty list of cuts feeds the
// whole stream in one take.
ReadOutcome read_in_pieces(std::string_view stream, const std::vector<std::size_t>& cuts) {
    HandOverReader reader;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        reader.take(stream.substr(from, cut - from));
        from = cut;
    }
    reader.take(stream.substr(from));
    return {reader.status(), reader.hand_over()};
}

// The outcome is the bytes' own: the same whole, cut at any one place, and byte by byte, also for
// bytes that follow a whole message.
TEST(HandOverReader, TheOutcomeIsTheSameHoweverTheStreamIsSplit) {
    using Status = HandOverReader::Status;
    // A frame is the head followed by exactly data.size() bytes of data.
    const std::string data = encode_hand_over({"/w", {"prog", "arg"}});
    const std::string message =
        message_head(hand_over_identifier, static_cast<std::uint32_t>(data.size())) + data;
    struct Case {
        std::string name;
        std::string stream;
        Status status;
        std::optional<HandOver> hand_over;
    };
    // Bytes after a whole message do not change the outcome, and a size of zero gives an empty
    // hand-over at once. The '|' form reads only its announced 6 bytes, so "|c" never becomes an
    // argument. An unknown identifier completes but carries nothing. A size of 1 << 20 is still
    // accepted and waits for more, while one byte more is invalid at once.
    const std::vector<Case> cases = {
        {"a hand-over", message, Status::complete, HandOver{"/w", {"prog", "arg"}}},
        {"a hand-over and bytes after it", message + "\1xyz"s, Status::complete,
         HandOver{"/w", {"prog", "arg"}}},
        {"an empty message and one byte after it", message_head(hand_over_identifier, 0) + "x",
         Status::complete, HandOver{"", {}}},
        {"an empty message and a whole second one after it", message_head(hand_over_identifier, 0) + message,
         Status::complete, HandOver{"", {}}},
        {"the '|' form", message_head(legacy_hand_over_identifier, 6) + "/w|a|b" + "|c", Status::complete,
         HandOver{"/w", {"a", "b"}}},
        {"another identifier, answered without a hand-over", message_head(7, 2) + "/w" + "more",
         Status::complete, std::nullopt},
        {"half a head", message_head(hand_over_identifier, 2).substr(0, 5), Status::need_more, std::nullopt},
        {"the data one byte short", message.substr(0, message.size() - 1), Status::need_more, std::nullopt},
        {"the largest size, still coming", message_head(hand_over_identifier, 1 << 20) + "/w",
         Status::need_more, std::nullopt},
        {"one byte over the largest size", message_head(hand_over_identifier, (1 << 20) + 1) + "/w",
         Status::invalid, std::nullopt},
    };
    for (const Case& c : cases) {
        // The splits are the whole stream at once, every single cut position, and a cut between
        // every pair of bytes. For an n-byte stream that makes n + 1 ways of feeding it, and for
        // one byte it makes two identical ones.
        std::vector<std::vector<std::size_t>> splits = {{}};
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            splits.push_back({cut});
            every_byte.push_back(cut);
        }
        splits.push_back(every_byte);
        for (const auto& cuts : splits) {
            const ReadOutcome outcome = read_in_pieces(c.stream, cuts);
            // The label names the case, the number of pieces and the first cut, which is enough to
            // rebuild a failing split.
            const std::string where = c.name + ", " + std::to_string(cuts.size() + 1) + " pieces" +
                                      (cuts.empty() ? "" : ", first cut at " + std::to_string(cuts.front()));
            EXPECT_EQ(outcome.status, c.status) << where;
            // Presence is compared in every case, and the fields only when both sides hold a
            // hand-over, so a difference in presence is reported once.
            EXPECT_EQ(outcome.hand_over.has_value(), c.hand_over.has_value()) << where;
            if (c.hand_over && outcome.hand_over) {
                EXPECT_EQ(outcome.hand_over->working_directory, c.hand_over->working_directory) << where;
                EXPECT_EQ(outcome.hand_over->arguments, c.hand_over->arguments) << where;
            }
        }
    }
}

// A second claimant runs in a child process, as a second start would; the parent is the first.
int second_start(const std::filesystem::path& folder, bool expect_handed_over) {
    // fork copies this test process. The child makes its own claim and leaves through _exit, so no
    // gtest teardown or atexit handler runs in the copy. Its exit code is 0 only for a SecondStart
    // whose handed_over equals the expected value.
    const pid_t child = ::fork();
    if (child == 0) {
        auto claimed = claim_single_instance(folder, "de.example.test", {"/w", {"prog", "arg"}});
        const bool ok = claimed && std::holds_alternative<SecondStart>(*claimed) &&
                        std::get<SecondStart>(*claimed).handed_over == expect_handed_over;
        ::_exit(ok ? 0 : 1);
    }
    return child;
}

int wait_for(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, FirstListensSecondHandsOver) {
    test::TemporaryDirectory folder;
    auto first = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<SingleInstanceListener>(*first));
    const auto& listener = std::get<SingleInstanceListener>(*first);

    struct stat socket_stat {};
    ASSERT_EQ(::stat(single_instance_socket_path(folder.path(), "de.example.test").c_str(), &socket_stat), 0);
    // The socket file is open to its owner only, so processes of other users cannot connect to it.
    EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);

    const pid_t child = second_start(folder.path(), true);
    // The running instance accepts and reads whenever its loop sees a socket readable.
    pollfd ready{listener.socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    auto connection = listener.accept();
    ASSERT_TRUE(connection);
    auto progress = HandOverConnection::Progress::waiting;
    // Waits up to 100 rounds of 100 ms, about ten seconds, for the child's message, reading after
    // each wait until the progress leaves waiting.
    for (int round = 0; round < 100 && progress == HandOverConnection::Progress::waiting; ++round) {
        pollfd readable{connection->socket(), POLLIN, 0};
        ::poll(&readable, 1, 100);
        progress = connection->read_available();
    }
    EXPECT_EQ(progress, HandOverConnection::Progress::finished);
    // The child is reaped only after the read, and its exit code of 0 means it counted its message
    // as handed over.
    EXPECT_EQ(wait_for(child), 0);
    const auto received = connection->hand_over();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->working_directory, "/w");
    EXPECT_EQ(received->arguments, (std::vector<std::string>{"prog", "arg"}));
}

// The running instance never waits for a peer: each read takes what has arrived, and a message that
// comes in pieces, late, or not at all leaves it free in between.
TEST(SingleInstance, AMessageIsReadPieceByPieceWithoutWaiting) {
    test::TemporaryDirectory folder;
    auto first = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(first) << first.error();
    const auto& listener = std::get<SingleInstanceListener>(*first);
    const std::string data = encode_hand_over({"/w", {"prog"}});
    const std::string frame =
        message_head(hand_over_identifier, static_cast<std::uint32_t>(data.size())) + data;
    const std::string too_large = "\x07\x06\x00\x00\x01\x00\x10\x00"s;  // announces 1 MiB + 1

    struct Case {
        std::string name;
        std::vector<std::string> pieces;  // sent one after another, each followed by a read
        // Shuts down the peer's writing side after the last piece, so the reader sees the end of
        // the stream.
        bool close_after = false;
        HandOverConnection::Progress expected;
        std::size_t left_unread = 0;  // bytes after the message, which the reading must not take
    };
    // "silent" sends nothing and must stay waiting. An end of stream before the message is whole
    // drops the connection. "too large" is dropped from its head alone, without any data.
    const std::vector<Case> cases = {
        {"silent", {""}, false, HandOverConnection::Progress::waiting},
        {"head in two pieces, then the data",
         {frame.substr(0, 3), frame.substr(3, 5), frame.substr(8)},
         false,
         HandOverConnection::Progress::finished},
        {"whole", {frame}, false, HandOverConnection::Progress::finished},
        {"whole, with bytes after it", {frame + "xy"}, false, HandOverConnection::Progress::finished, 2},
        {"closes after half the head", {frame.substr(0, 4)}, true, HandOverConnection::Progress::dropped},
        {"closes before the data ends",
         {frame.substr(0, frame.size() - 1)},
         true,
         HandOverConnection::Progress::dropped},
        {"too large", {too_large}, false, HandOverConnection::Progress::dropped},
    };
    for (const Case& c : cases) {
        // Each case connects its own peer straight to the listener's path, so the test controls
        // every byte a second start would send. UniqueFd closes the peer when the iteration ends.
        UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = single_instance_socket_path(folder.path(), "de.example.test").string();
        // The path is copied together with its terminating NUL.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << c.name;
        pollfd ready{listener.socket(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << c.name;
        auto connection = listener.accept();
        ASSERT_TRUE(connection) << c.name;
        auto progress = HandOverConnection::Progress::waiting;
        for (std::size_t index = 0; index < c.pieces.size(); ++index) {
            const std::string& piece = c.pieces[index];
            if (!piece.empty()) {
                ASSERT_EQ(::send(peer.get(), piece.data(), piece.size(), 0),
                          static_cast<ssize_t>(piece.size()));
            }
            if (c.close_after && index + 1 == c.pieces.size()) {
                ::shutdown(peer.get(), SHUT_WR);
            }
            // Let the bytes arrive; the read itself never waits.
            pollfd readable{connection->socket(), POLLIN, 0};
            ::poll(&readable, 1, piece.empty() && !c.close_after ? 50 : 2000);
            // Every piece except the last must leave the connection waiting.
            progress = connection->read_available();
            if (index + 1 < c.pieces.size()) {
                EXPECT_EQ(progress, HandOverConnection::Progress::waiting) << c.name << ", piece " << index;
            }
        }
        EXPECT_EQ(progress, c.expected) << c.name;
        // A finished read answers the peer with four bytes whose first byte is 1.
        if (progress == HandOverConnection::Progress::finished) {
            char answer[4] = {};
            ASSERT_EQ(::recv(peer.get(), answer, sizeof(answer), 0), 4) << c.name;
            EXPECT_EQ(answer[0], 1) << c.name;
            const auto received = connection->hand_over();
            ASSERT_TRUE(received) << c.name;
            EXPECT_EQ(received->arguments, (std::vector<std::string>{"prog"})) << c.name;
            // MSG_PEEK with MSG_DONTWAIT counts what is still queued without taking it and without
            // blocking. An empty queue gives -1, which is counted as 0.
            char after[8];
            const ssize_t unread =
                ::recv(connection->socket(), after, sizeof(after), MSG_PEEK | MSG_DONTWAIT);
            EXPECT_EQ(std::max<ssize_t>(unread, 0), static_cast<ssize_t>(c.left_unread)) << c.name;
        }
    }
}

TEST(SingleInstance, ASecondStartWhoseMessageIsNeverAnsweredEndsAfterTheTimeOut) {
    test::TemporaryDirectory folder;
    auto first = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(first);
    // The first instance is busy and never accepts: the second one still ends, after the time-out.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(second_start(folder.path(), false)), 0);
    // The bound is the time-out in whole seconds plus five seconds for starting the child.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(hand_over_timeout_milliseconds / 1000 + 5));
}

TEST(SingleInstance, ASecondStartThatFindsNoSocketGivesUpAfterItsTries) {
    test::TemporaryDirectory folder;
    // A running instance that holds the lock but has no socket yet.
    const int lock =
        ::open(single_instance_lock_path(folder.path(), "de.example.test").c_str(), O_RDWR | O_CREAT, 0600);
    // Holding the lock makes the child see a running instance, but with no socket there it can
    // only retry. The lower bound checks that the child went through all its tries and pauses
    // before giving up.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(second_start(folder.path(), false)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(hand_over_tries * hand_over_pause_milliseconds));
    ::close(lock);
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsTakenOver) {
    test::TemporaryDirectory folder;
    // The child claims and then leaves through _exit, so nothing removes the socket file, just as
    // after an instance that died.
    const pid_t dead = ::fork();
    if (dead == 0) {
        auto claimed = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
        ::_exit(claimed && std::holds_alternative<SingleInstanceListener>(*claimed) ? 0 : 1);
    }
    ASSERT_EQ(wait_for(dead), 0);
    ASSERT_TRUE(std::filesystem::exists(single_instance_socket_path(folder.path(), "de.example.test")));
    // With the dead claimant gone, the next claim must take over the path and listen, rather than
    // fail or become a second start.
    auto next = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstanceListener>(*next));
}

}  // namespace
}  // namespace quorvex::platform
