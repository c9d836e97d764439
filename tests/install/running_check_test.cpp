/*
 * Tests the running check. process_names_equal compares names, folding case for ASCII letters
 * only. is_process_running looks for real processes by the file name they were started from.
 * find_process walks a ProcessSnapshot through first and next until it finds a match or a read
 * fails. The real checks use test::RunningProgram, started from /bin/sleep under chosen names in
 * temporary folders. FakeSnapshot stands in for the process list to force read failures and to
 * count reads.
 */
#include "install/running_check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "job_fixture.hpp"
#include "support/running_program.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex {
namespace {

TEST(ProcessNames, AsciiLettersFoldOthersExact) {
    EXPECT_TRUE(process_names_equal("setup.exe", "SETUP.EXE"));
    EXPECT_TRUE(process_names_equal("Foo-1.exe", "fOO-1.eXe"));
    // Names must match over their full length; an extra suffix or a missing last letter both count
    // as different.
    EXPECT_FALSE(process_names_equal("Foo.exe", "Foo.exe.bak"));
    EXPECT_FALSE(process_names_equal("Foo.exe", "Foo.ex"));
    EXPECT_FALSE(process_names_equal("\xC3\x89.exe", "\xC3\xA9.exe"));  // É and é
    EXPECT_TRUE(process_names_equal("\xC3\xA9.exe", "\xC3\xA9.EXE"));
    EXPECT_FALSE(process_names_equal("[.exe", "{.exe"));  // neighbours of the letters do not fold
}

TEST(IsProcessRunning, FindsRealProcessesByFileName) {
    test::TemporaryDirectory first_folder;
    test::TemporaryDirectory second_folder;
    const test::RunningProgram program("/bin/sleep", first_folder.path(), "Foo.EXE", {"30"});
    // The same name started from two different folders must not disturb the check.
    const test::RunningProgram same_name("/bin/sleep", second_folder.path(), "Foo.EXE", {"30"});
    const test::RunningProgram longer("/bin/sleep", first_folder.path(), "Bar.exe.bak", {"30"});

    EXPECT_EQ(is_process_running("foo.exe"), true);
    EXPECT_EQ(is_process_running("FOO.EXE"), true);
    // Bar.exe does not match the running Bar.exe.bak because the whole file name is compared.
    EXPECT_EQ(is_process_running("Bar.exe"), false);
    EXPECT_EQ(is_process_running("Foo.EX"), false);
    EXPECT_EQ(is_process_running("quorvex-no-such-program.exe"), false);
}

TEST(IsProcessRunning, AnEndedProcessIsNotRunningBeforeItIsCollected) {
    test::TemporaryDirectory folder;
    const test::RunningProgram running("/bin/sleep", folder.path(), "Ended.exe", {"30"});
    ASSERT_EQ(is_process_running("Ended.exe"), true);
    // Ended, but not yet collected by its parent: only its short name is left in the process list.
    ::kill(running.id(), SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(running.id()); }));
    // The process is dead but not yet reaped by its parent, the RunningProgram; is_process_running
    // must still answer false.
    ASSERT_FALSE(test::process_gone(running.id()));
    EXPECT_EQ(is_process_running("Ended.exe"), false);
}

// A list of names whose reads can fail at a chosen entry.
class FakeSnapshot final : public platform::ProcessSnapshot {
public:
    // failing_entry is the index whose read returns nothing. An index past the end never fails,
    // and reading past the end also returns nothing, just as a finished walk does.
    FakeSnapshot(std::vector<std::string> names, std::size_t failing_entry)
        : m_names(std::move(names)), m_failing_entry(failing_entry) {}

    std::optional<std::string> first() override {
        m_position = 0;
        return entry();
    }
    std::optional<std::string> next() override {
        ++m_position;
        return entry();
    }
    std::size_t reads() const { return m_reads; }

private:
    std::optional<std::string> entry() {
        // Each first and next call counts as a read, including the failing and the past-the-end
        // ones.
        ++m_reads;
        if (m_position == m_failing_entry || m_position >= m_names.size()) {
            return std::nullopt;
        }
        return m_names[m_position];
    }

    std::vector<std::string> m_names;
    std::size_t m_failing_entry;
    std::size_t m_position = 0;
    std::size_t m_reads = 0;
};

TEST(FindProcess, SnapshotFailuresAndWalk) {
    // A missing snapshot is an error carrying process_check_failed_message, whereas a snapshot
    // whose read fails gives a plain false.
    EXPECT_EQ(find_process(nullptr, "Foo.exe"), std::unexpected(std::string(process_check_failed_message)));

    FakeSnapshot first_unreadable({"Foo.exe"}, 0);
    // When the first read fails, the walk ends with false.
    EXPECT_EQ(find_process(&first_unreadable, "Foo.exe"), false);

    FakeSnapshot fails_midway({"System", "Other.exe", "Foo.exe"}, 1);
    // The failure at index 1 stops the walk before Foo.exe at index 2 is reached, so the answer is
    // false.
    EXPECT_EQ(find_process(&fails_midway, "Foo.exe"), false);

    FakeSnapshot two_matches({"System", "foo.exe", "Foo.exe", "Late.exe"}, 99);
    EXPECT_EQ(find_process(&two_matches, "FOO.EXE"), true);
    // Two reads: System, then foo.exe, which matches FOO.EXE. The walk stops at that first match
    // and never reads the second one.
    EXPECT_EQ(two_matches.reads(), 2u);
}

}  // namespace
}  // namespace quorvex
