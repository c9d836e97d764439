/*
 * Tests platform::start_process and start_process_from_file. Each starts a program with separate
 * arguments and an optional working directory and returns a child whose exit code is polled. Fake
 * setups placed by JobFixture write their arguments and working directory into files named in
 * their plan text. Each test reads those files back once exit_code_of has seen the child end. The
 * tests cover argument passing, start failures reported through system_error_text, the descriptors
 * a child inherits, and starting a script from an open file.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "job_fixture.hpp"

namespace quorvex {
namespace {

using test::read_text_file;

class ProcessTest : public test::JobFixture {
protected:
    // Waits for the child's end and gives its exit code.
    static std::int32_t exit_code_of(platform::ChildProcess& child) {
        std::optional<std::int32_t> exit_code;
        EXPECT_TRUE(test::eventually([&] {
            auto polled = child.poll_exit_code();
            EXPECT_TRUE(polled) << polled.error();
            // A failed poll is reported but does not stop the loop: value_or leaves exit_code
            // empty, so eventually keeps trying until its limit.
            exit_code = polled.value_or(std::nullopt);
            return exit_code.has_value();
        }));
        // When no exit code arrives within eventually's limit, -1000 comes back, so the caller's
        // comparison fails instead of reading an empty optional.
        return exit_code.value_or(-1000);
    }
};

TEST_F(ProcessTest, PassesArgumentsSeparatelyAndSetsTheWorkingDirectory) {
    const auto record = root() / "arguments.txt";
    const auto directory_record = root() / "directory.txt";
    const auto working_directory = root() / "work dir";
    std::filesystem::create_directories(working_directory);
    const auto program = place_fake_setup(
        root() / "program.exe",
        "record=" + record.string() + "\ncwd=" + directory_record.string() + "\nexit=3\n", true);
    // An argument with a space, one with quotes and an empty one must each arrive whole and
    // unchanged. The record holds one argument per line, so the empty argument shows as the final
    // blank line.
    const std::array<std::string, 4> arguments{"/S", "two words", "\"quoted\"", ""};
    auto child =
        platform::start_process(program, {.arguments = arguments, .working_directory = working_directory});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(exit_code_of(*child), 3);
    // Polling again after the exit was collected must give the same code, not an error and not an
    // empty result.
    const auto again = child->poll_exit_code();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, std::optional<std::int32_t>(3)) << "a collected exit code stays";
    EXPECT_EQ(read_text_file(record), "/S\ntwo words\n\"quoted\"\n\n");
    EXPECT_EQ(read_text_file(directory_record), working_directory.string());
}

TEST_F(ProcessTest, ReportsStartFailuresWithTheSystemText) {
    const auto program = place_fake_setup(root() / "program.exe", "", true);
    const auto not_executable = place_fake_setup(root() / "plain.exe", "", false);
    struct Case {
        std::string name;
        std::filesystem::path program;
        std::optional<std::filesystem::path> working_directory;
        int error_number;
    };
    const Case cases[] = {
        {"missing program", root() / "missing.exe", std::nullopt, ENOENT},
        {"missing working directory", program, root() / "missing", ENOENT},
        {"text instead of a program", root() / "program.exe.plan", std::nullopt, ENOEXEC},
    };
    // The .plan file beside program.exe gets execute bits, so starting it fails because the system
    // cannot run its content (ENOEXEC), not because permission is missing.
    std::filesystem::permissions(root() / "program.exe.plan", std::filesystem::perms(0755));
    for (const Case& test_case : cases) {
        auto child =
            platform::start_process(test_case.program, {.working_directory = test_case.working_directory});
        ASSERT_FALSE(child) << test_case.name;
        EXPECT_EQ(child.error(), platform::system_error_text(test_case.error_number)) << test_case.name;
    }
    // Started by path, a file without execute permission is refused; only a start from an open file that was
    // checked adds the owner's bit.
    if (::geteuid() != 0) {
        auto child = platform::start_process(not_executable, {});
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), platform::system_error_text(EACCES));
    }
}

TEST_F(ProcessTest, AStartedProgramGetsOnlyTheStandardStreams) {
    // Descriptors without the close-on-exec mark, as libcurl makes its sockets.
    const int file = ::open("/dev/null", O_RDONLY);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket, 0);
    const auto shell = platform::OpenFile::open_for_reading("/bin/sh");
    ASSERT_TRUE(shell) << shell.error();

    // Both ways of starting must drop the extra descriptors.
    for (const bool from_file : {false, true}) {
        // ls lists its own descriptors, and the one it reads the list through is the lowest free one.
        const auto listing = root() / (from_file ? "from-file.txt" : "by-path.txt");
        const std::array<std::string, 3> arguments{"-c", "exec ls /proc/self/fd > \"$0\"", listing.string()};
        auto child = from_file ? platform::start_process_from_file(*shell, {.arguments = arguments})
                               : platform::start_process("/bin/sh", {.arguments = arguments});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(exit_code_of(*child), 0);
        // Besides 0, 1 and 2, only the listing descriptor ls opens itself may appear, and it gets
        // 3 only if the test's file, socket and shell descriptors were not passed on.
        EXPECT_EQ(read_text_file(listing), "0\n1\n2\n3\n") << (from_file ? "from the open file" : "by path");
    }
    ::close(file);
    ::close(socket);
}

TEST_F(ProcessTest, AScriptStartsFromItsOpenFile) {
    const auto script = root() / "setup.exe";
    const auto record = root() / "ran.txt";
    // The script is written as plain text and started through its open file, so its first line
    // picks the interpreter. The recorded /S and the exit code 7 show that arguments and exit
    // status both pass through.
    test::write_text_file(script, "#!/bin/sh\necho \"$1\" > '" + record.string() + "'\nexit 7\n");
    const auto file = platform::OpenFile::open_for_reading(script);
    ASSERT_TRUE(file) << file.error();
    const std::array<std::string, 1> arguments{"/S"};
    auto child = platform::start_process_from_file(*file, {.arguments = arguments});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(exit_code_of(*child), 7);
    EXPECT_EQ(read_text_file(record), "/S\n");
}

}  // namespace
}  // namespace quorvex
