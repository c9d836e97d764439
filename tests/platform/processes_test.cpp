/*
 * Checks the process snapshot. Walking it must yield the executable file names of running programs
 * exactly as their files are named, with case kept and with no shortened or empty names, even
 * after the file is removed. A finished walk must restart with first(). snapshot_names collects
 * one full walk, and the tests start sleeping programs under chosen file names in a temporary
 * directory and then look for those names.
 */
#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/running_program.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::platform {
namespace {

// Walks one snapshot from first() until next() gives nothing. A missing snapshot is recorded as a
// failure and gives an empty list, so the caller's checks still run and fail.
std::vector<std::string> snapshot_names() {
    std::vector<std::string> names;
    const auto snapshot = take_process_snapshot();
    EXPECT_NE(snapshot, nullptr);
    if (!snapshot) {
        return names;
    }
    for (auto name = snapshot->first(); name; name = snapshot->next()) {
        names.push_back(std::move(*name));
    }
    return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ProcessSnapshot, ListsExecutableFileNamesOfRunningPrograms) {
    test::TemporaryDirectory directory;
    // The upper-case file name, together with the lower-case check below, shows that names are
    // compared byte for byte.
    const test::RunningProgram short_name("/bin/sleep", directory.path(), "Foo.EXE", {"30"});
    // Longer than the 15 bytes that the kernel keeps as the command name.
    const test::RunningProgram long_name("/bin/sleep", directory.path(), "quorvex-long-program-name.exe",
                                         {"30"});
    const std::vector<std::string> names = snapshot_names();
    EXPECT_TRUE(contains(names, "Foo.EXE"));
    EXPECT_TRUE(contains(names, "quorvex-long-program-name.exe"));
    // A shortened form of the long name must not appear in place of the full one.
    EXPECT_FALSE(contains(names, "quorvex-long-p"));
    EXPECT_FALSE(contains(names, "foo.exe"));
    EXPECT_FALSE(contains(names, ""));
}

TEST(ProcessSnapshot, ProgramWhoseFileWasRemovedKeepsItsName) {
    test::TemporaryDirectory directory;
    const test::RunningProgram program("/bin/sleep", directory.path(), "Removed.exe", {"30"});
    // The file is removed while the program still runs, so the name must come from the running
    // process and not from the file on disk.
    std::filesystem::remove(program.path());
    EXPECT_TRUE(contains(snapshot_names(), "Removed.exe"));
}

TEST(ProcessSnapshot, FirstStartsTheWalkOver) {
    const auto snapshot = take_process_snapshot();
    ASSERT_NE(snapshot, nullptr);
    const auto first = snapshot->first();
    ASSERT_TRUE(first.has_value());
    // Drains the walk. After that, next() must keep giving nothing, and first() must start over
    // rather than stay at the end.
    while (snapshot->next()) {
    }
    EXPECT_FALSE(snapshot->next().has_value());
    EXPECT_TRUE(snapshot->first().has_value());
}

}  // namespace
}  // namespace quorvex::platform
