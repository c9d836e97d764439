#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/open_file.hpp"
#include "platform/windows/replacement_refusal.hpp"
#include "repository/atomic_file.hpp"
#include "support/files.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A virus scanner or the search indexer opens a file without delete sharing, as the launcher's own setup
// reader does; while it holds the target no rename can replace it.
TEST(WindowsFileReplacement, WaitsForAHolderWithoutDeleteSharingButNotForever) {
    test::TemporaryDirectory folder;
    const auto target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));

    // A holder that lets go within moments: the replacement goes ahead once it has.
    {
        auto holder = platform::OpenFile::open_for_reading(target);
        ASSERT_TRUE(holder) << holder.error();
        std::thread release([&] {
            std::this_thread::sleep_for(300ms);
            holder = std::unexpected(std::string("released"));
        });
        const auto replaced = write_file_atomic(target, "new");
        release.join();
        ASSERT_TRUE(replaced) << replaced.error().message();
        EXPECT_EQ(test::read_text_file(target), "new");
    }

    // A holder that stays: the replacement gives up with the system's error and the target keeps its
    // contents.
    const auto holder = platform::OpenFile::open_for_reading(target);
    ASSERT_TRUE(holder) << holder.error();
    const auto refused = write_file_atomic(target, "newer");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    EXPECT_EQ(test::read_text_file(target), "new");
    EXPECT_EQ(test::read_text_file(folder / "settings.tmp"), "newer");
}

// Windows refuses a read-only target or a directory with the same access denied as a passing holder; only the
// holder is worth waiting for. Wine replaces a read-only file, so the decision is checked by itself too.
TEST(WindowsFileReplacement, OnlyAPassingHolderIsWaitedFor) {
    struct Case {
        DWORD error;
        DWORD attributes;
        DWORD attributes_error;
        bool worth_waiting;
    };
    const std::vector<Case> cases = {
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS, true},
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_NORMAL, ERROR_SUCCESS, true},
        {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, ERROR_SUCCESS, true},
        // No target yet: the new file is held, by a scanner say.
        {ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, true},
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY, ERROR_SUCCESS, false},
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS, false},
        {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_READONLY, ERROR_SUCCESS, false},
        {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_DIRECTORY, ERROR_SUCCESS, false},
        // A target that cannot even be looked at.
        {ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, false},
        {ERROR_DISK_FULL, FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS, false},
        {ERROR_PATH_NOT_FOUND, INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, false},
    };
    for (const auto& [error, attributes, attributes_error, worth_waiting] : cases) {
        EXPECT_EQ(platform::replacement_may_go_ahead_later(error, attributes, attributes_error),
                  worth_waiting)
            << error << " " << attributes << " " << attributes_error;
    }

    // A read-only target that a reader holds: refused at once with the system's error, where a target that
    // is only held is waited for (above).
    test::TemporaryDirectory folder;
    const auto target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto holder = platform::OpenFile::open_for_reading(target);
    ASSERT_TRUE(holder) << holder.error();
    const auto start = std::chrono::steady_clock::now();
    const auto refused = write_file_atomic(target, "new");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    EXPECT_LT(waited, 1500ms);
    EXPECT_EQ(test::read_text_file(target), "old");
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace quorvex
