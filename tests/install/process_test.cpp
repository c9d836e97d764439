#include "platform/process.hpp"

#include <gtest/gtest.h>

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
            exit_code = polled.value_or(std::nullopt);
            return exit_code.has_value();
        }));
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
    const std::array<std::string, 4> arguments{"/S", "two words", "\"quoted\"", ""};
    auto child =
        platform::start_process(program, {.arguments = arguments, .working_directory = working_directory});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(exit_code_of(*child), 3);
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

}  // namespace
}  // namespace quorvex
