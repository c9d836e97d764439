#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include "support/temporary_directory.hpp"

namespace quorvex::framework {
namespace {

using namespace std::string_literals;

TEST(HandOverMessage, PiecesAndSeparators) {
    const HandOver message{"/home/user", {"/opt/quorvex/quorvex", "--x", ""}};
    const std::string data = encode_hand_over(message);
    EXPECT_EQ(data, "/home/user\0/opt/quorvex/quorvex\0--x\0"s);
    const auto decoded = decode_hand_over(hand_over_identifier, data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/home/user");
    EXPECT_EQ(decoded->arguments, message.arguments);

    const auto legacy = decode_hand_over(legacy_hand_over_identifier, "/w|a|b");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->working_directory, "/w");
    EXPECT_EQ(legacy->arguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(decode_hand_over(7, "/w"));
}

// A second claimant runs in a child process, as a second start would; the parent is the first.
int second_start(const std::filesystem::path& folder, bool expect_handed_over) {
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
    EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);

    const pid_t child = second_start(folder.path(), true);
    // The running instance reads when its loop sees the socket readable.
    pollfd ready{listener.socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    const auto received = listener.receive();
    EXPECT_EQ(wait_for(child), 0);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->working_directory, "/w");
    EXPECT_EQ(received->arguments, (std::vector<std::string>{"prog", "arg"}));
}

TEST(SingleInstance, ASecondStartWhoseMessageIsNeverAnsweredEndsAfterTheTimeOut) {
    test::TemporaryDirectory folder;
    auto first = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(first);
    // The first instance is busy and never accepts: the second one still ends, after the time-out.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(second_start(folder.path(), false)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(hand_over_timeout_milliseconds / 1000 + 5));
}

TEST(SingleInstance, ASecondStartThatFindsNoSocketGivesUpAfterItsTries) {
    test::TemporaryDirectory folder;
    // A running instance that holds the lock but has no socket yet.
    const int lock =
        ::open(single_instance_lock_path(folder.path(), "de.example.test").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(second_start(folder.path(), false)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(hand_over_tries * hand_over_pause_milliseconds));
    ::close(lock);
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsTakenOver) {
    test::TemporaryDirectory folder;
    const pid_t dead = ::fork();
    if (dead == 0) {
        auto claimed = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
        ::_exit(claimed && std::holds_alternative<SingleInstanceListener>(*claimed) ? 0 : 1);
    }
    ASSERT_EQ(wait_for(dead), 0);
    ASSERT_TRUE(std::filesystem::exists(single_instance_socket_path(folder.path(), "de.example.test")));
    auto next = claim_single_instance(folder.path(), "de.example.test", {"/", {}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstanceListener>(*next));
}

}  // namespace
}  // namespace quorvex::framework
