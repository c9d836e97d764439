#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/open_file.hpp"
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

}  // namespace
}  // namespace quorvex
