/*
 * Tests process start-up on Windows through platform::start_process and start_process_from_file,
 * using the fake setup program as the child. A plan tells that child what to record, what to wait
 * for and which exit code to return. The plan is placed beside the program or found through
 * QUORVEX_FAKE_SETUP_PLANS. Each test compares what the child wrote with what was passed in:
 * command-line quoting, working directory, exit codes, standard handles, locking of a running
 * installer and the snapshot behind is_process_running.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/running_check.hpp"
#include "platform/open_file.hpp"
#include "platform/processes.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"
#include "support/files.hpp"
#include "support/scoped_environment.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

// Splits at each '\n' and drops whatever follows the last one, so "a\nb" gives {"a"}; empty lines
// are kept, which is how an empty argument shows up as an empty recorded line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(WindowsCommandLine, QuotesOnlyWhereTheWindowsRulesNeedIt) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::wstring line;
    };
    const std::vector<Case> cases = {
        {{L"/S"}, LR"("C:\a b\setup.exe" /S)"},
        {{L"/S", L"/UPDATE", L"/R"}, LR"("C:\a b\setup.exe" /S /UPDATE /R)"},
        {{L""}, LR"("C:\a b\setup.exe" "")"},
        {{L"a b"}, LR"("C:\a b\setup.exe" "a b")"},
        {{LR"(say "hi")"}, LR"("C:\a b\setup.exe" "say \"hi\"")"},
        {{LR"(C:\dir\)"}, LR"("C:\a b\setup.exe" C:\dir\)"},
        {{LR"(C:\my dir\)"}, LR"("C:\a b\setup.exe" "C:\my dir\\")"},
        {{LR"(a\\"b)"}, LR"("C:\a b\setup.exe" "a\\\\\"b")"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(platform::build_command_line(LR"(C:\a b\setup.exe)", entry.arguments), entry.line);
    }
}

// The fake setup writes each argument it received on its own line, so comparing lines with the
// list shows the command line parses back unchanged, the empty argument included. The negative
// exit code must come back as the same signed value, and the spaces in the program and working
// directory paths must survive.
TEST(WindowsProcess, ArgumentsExitCodeAndWorkingDirectoryReachTheChildUnchanged) {
    test::TemporaryDirectory folder;
    const auto record = folder / "arguments.txt";
    const auto directory = folder / "work dir";
    std::filesystem::create_directories(directory);
    const auto program = test::place_fake_setup(
        folder / "sub dir" / "set up.exe",
        "record=" + record.string() + "\ncwd=" + (folder / "cwd.txt").string() + "\nexit=-1073741819\n");
    const std::vector<std::string> arguments = {
        "/S", "two words", R"(a "quoted" word)", R"(trailing\)", R"(C:\with space\)", R"(x\\"y)", ""};
    auto child = platform::start_process(program, {.arguments = arguments, .working_directory = directory});
    ASSERT_TRUE(child) << child.error();
    EXPECT_GT(child->id(), 0);
    EXPECT_EQ(test::wait_for_exit(*child), -1073741819);
    EXPECT_EQ(lines_of(test::read_text_file(record)), arguments);
    EXPECT_EQ(std::filesystem::path(test::read_text_file(folder / "cwd.txt")), directory);

    // A program that does not exist gives an error with a non-empty message instead of a child.
    auto missing = platform::start_process(folder / "missing.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

// No plan lies beside the program, so the child succeeds only if the environment variable reaches
// it with the non-ASCII folder name intact and it finds setup.exe.plan there; exit code 7 and the
// created file prove both.
TEST(WindowsProcess, AFakeSetupFindsItsPlanInAFolderNamedOutsideAscii) {
    test::TemporaryDirectory folder;
    const auto plans = folder / platform::path_from_utf8("Pläne \xF0\x9F\x98\x80");
    const auto done = folder / platform::path_from_utf8("erledigt-ü.txt");
    std::filesystem::create_directories(folder / "download");
    std::filesystem::copy_file(test::fake_setup_program(), folder / "download" / "setup.exe");
    test::write_text_file(plans / "setup.exe.plan",
                          "create_file=" + platform::path_to_utf8(done) + "\nexit=7\n");
    test::ScopedEnvironment environment;
    environment.set("QUORVEX_FAKE_SETUP_PLANS", platform::path_to_utf8(plans));
    auto child = platform::start_process(folder / "download" / "setup.exe", {});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(test::wait_for_exit(*child), 7);
    EXPECT_TRUE(std::filesystem::exists(done));
}

// The launcher's standard handles are swapped in only for the start and restored before any
// assertion can end the test. The child records the three handle values it got: zero for the
// non-inheritable input and error, and for output the same number, since an inherited handle keeps
// its value.
TEST(WindowsProcess, AStandardHandleThatIsNotInheritableReachesTheChildAsNone) {
    test::TemporaryDirectory folder;
    const auto record = folder / "handles.txt";
    const auto program =
        test::place_fake_setup(folder / "setup.exe", "std_handles=" + record.string() + "\n");
    const auto open_file = [&folder](const char* name, bool inheritable) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
        return platform::UniqueHandle(::CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    // Standard output is handed on; input and error are the launcher's own.
    const auto input = open_file("input", false);
    const auto output = open_file("output", true);
    const auto error = open_file("error", false);
    ASSERT_TRUE(input.valid() && output.valid() && error.valid());
    const HANDLE saved[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                            ::GetStdHandle(STD_ERROR_HANDLE)};
    ::SetStdHandle(STD_INPUT_HANDLE, input.get());
    ::SetStdHandle(STD_OUTPUT_HANDLE, output.get());
    ::SetStdHandle(STD_ERROR_HANDLE, error.get());
    auto child = platform::start_process(program, {});
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(test::wait_for_exit(*child), 0);

    const std::vector<std::string> expected = {
        "0", std::to_string(reinterpret_cast<std::uintptr_t>(output.get())), "0"};
    EXPECT_EQ(lines_of(test::read_text_file(record)), expected);
}

// While the OpenFile handle and the running child exist, the installer cannot be removed, renamed
// or opened for appending, yet it still reads whole at the size of the fake setup program it was
// copied from.
TEST(WindowsProcess, AnOpenInstallerCanBeRunAndReadButNotChangedOrRemoved) {
    test::TemporaryDirectory folder;
    const auto release = folder / "release";
    const auto installer =
        test::place_fake_setup(folder / "setup.exe", "wait_for=" + release.string() + "\nexit=3\n");
    auto file = platform::OpenFile::open_for_reading(installer);
    ASSERT_TRUE(file) << file.error();

    auto child = platform::start_process_from_file(*file, {});
    ASSERT_TRUE(child) << child.error();
    std::error_code error;
    EXPECT_FALSE(std::filesystem::remove(installer, error));
    std::filesystem::rename(installer, folder / "other.exe", error);
    EXPECT_TRUE(error);
    {
        std::ofstream writer(installer, std::ios::binary | std::ios::app);
        EXPECT_FALSE(writer.is_open());
    }
    EXPECT_EQ(test::read_text_file(installer).size(), std::filesystem::file_size(test::fake_setup_program()));

    // Creating the release file lets the child end with its planned exit code 3.
    test::write_text_file(release, "");
    EXPECT_EQ(test::wait_for_exit(*child), 3);
    file = platform::OpenFile::open_for_reading(folder / "release");  // the installer's handle is gone
    EXPECT_TRUE(std::filesystem::remove(installer, error));
}

// A directory, the NUL device and a missing path are each refused.
TEST(WindowsProcess, OnlyDiskFilesOpenForReading) {
    test::TemporaryDirectory folder;
    EXPECT_FALSE(platform::OpenFile::open_for_reading(folder.path()));
    EXPECT_FALSE(platform::OpenFile::open_for_reading("NUL"));
    EXPECT_FALSE(platform::OpenFile::open_for_reading(folder / "missing.exe"));
}

TEST(WindowsProcess, TheSnapshotSeesARunningChildByItsFileNameInAnyAsciiCase) {
    test::TemporaryDirectory folder;
    const auto release = folder / "release";
    const std::string name = test::unique_name("probe-") + ".exe";
    const auto program = test::place_fake_setup(folder / name, "wait_for=" + release.string() + "\n");
    auto child = platform::start_process(program, {});
    ASSERT_TRUE(child) << child.error();

    // The upper-case copy checks the ASCII case-insensitive match. The names with a suffix added
    // or with the first character cut show that only the whole file name matches.
    std::string upper = name;
    for (char& character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    EXPECT_EQ(is_process_running(upper), true);
    EXPECT_EQ(is_process_running(name + ".bak"), false);
    EXPECT_EQ(is_process_running(name.substr(1)), false);

    // The snapshot holds at least this test program and its child, hence more than one entry.
    const auto snapshot = platform::take_process_snapshot();
    ASSERT_TRUE(snapshot);
    std::size_t count = 0;
    for (auto entry = snapshot->first(); entry; entry = snapshot->next()) ++count;
    EXPECT_GT(count, 1u);

    // Once the child has exited, the same name is no longer reported as running.
    test::write_text_file(release, "");
    EXPECT_EQ(test::wait_for_exit(*child), 0);
    EXPECT_EQ(is_process_running(name), false);
}

}  // namespace
}  // namespace quorvex
