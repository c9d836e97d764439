/*
 * Tests write_file_atomic and temporary_path_for. The contents are written to a sibling temporary
 * file whose name takes ".tmp" in place of the extension, and that file is then renamed over the
 * target. The tests check the naming rule, the creation of missing directories, byte-exact
 * replacement, and failures reported as std::errc with the target unchanged. They also check that
 * pipes and links are refused as the temporary, and that a concurrent reader sees only whole old
 * or whole new contents.
 */
#include "repository/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex {
namespace {

// Copies the whole file through rdbuf; a missing file gives an empty string.
std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Only the last component's extension is replaced. A name that starts with a dot has no extension
// (.hidden gives .hidden.tmp), a trailing dot counts as an empty extension, and a dot in a
// directory name is ignored.
TEST(AtomicFile, TemporaryNameReplacesTheExtensionOfTheLastComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"/data/settings.json", "/data/settings.tmp"},
        {"/data/catalog-stable.json", "/data/catalog-stable.tmp"},
        {"/data/catalog-beta.json", "/data/catalog-beta.tmp"},
        {"/data/a.b.c", "/data/a.b.tmp"},
        {"/data/.hidden", "/data/.hidden.tmp"},
        {"/data/.hidden.json", "/data/.hidden.tmp"},
        {"/data/plain", "/data/plain.tmp"},
        {"/data/trailing.", "/data/trailing.tmp"},
        {"/data.d/plain", "/data.d/plain.tmp"},
    };
    for (const auto& [target, temporary] : cases) {
        EXPECT_EQ(temporary_path_for(target), std::filesystem::path(temporary)) << target;
    }
}

TEST(AtomicFile, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
    test::TemporaryDirectory directory;
    const auto target = directory / "new" / "data" / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "{\n}"));
    EXPECT_EQ(contents_of(target), "{\n}");
    // After a successful rename the temporary name no longer exists.
    EXPECT_FALSE(std::filesystem::exists(directory / "new" / "data" / "settings.tmp"));
}

TEST(AtomicFile, ReplacesTheWholeFileByteForByte) {
    test::TemporaryDirectory directory;
    const auto target = directory / "catalog-stable.json";
    ASSERT_TRUE(write_file_atomic(target, std::string(100'000, 'o')));
    // Ten bytes including NUL, CR LF and high bytes, to show no text-mode translation happens.
    const std::string binary("\0\r\n\xff\xfe tail", 10);
    ASSERT_TRUE(write_file_atomic(target, binary));
    EXPECT_EQ(contents_of(target), binary);
    // Empty contents still leave the target existing, with size zero.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST(AtomicFile, AFailureLeavesTheTargetAsItWasAndReportsTheSystemError) {
    test::TemporaryDirectory directory;

    // The target is a directory: the rename is refused and the written temporary file stays.
    const auto directory_target = directory / "taken.json";
    std::filesystem::create_directory(directory_target);
    auto result = write_file_atomic(directory_target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    EXPECT_TRUE(std::filesystem::is_directory(directory_target));
    // When the rename fails, the temporary file keeps the new contents and is not removed.
    EXPECT_EQ(contents_of(directory / "taken.tmp"), "new");

    // The temporary name is taken by a directory: nothing can be written.
    const auto target = directory / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    std::filesystem::create_directory(directory / "settings.tmp");
    result = write_file_atomic(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    // The message is the system's text for the error code.
    EXPECT_EQ(result.error().message(), "Is a directory");
    EXPECT_EQ(contents_of(target), "old");

    // A file where the parent directory should be.
    std::ofstream(directory / "file") << "x";
    result = write_file_atomic(directory / "file" / "settings.json", "new");
    ASSERT_FALSE(result);
    // Only a non-empty message is required here; the exact error for a file used as a parent is
    // not pinned.
    EXPECT_FALSE(result.error().message().empty());
}

#ifndef _WIN32
// Named pipes, device links and symbolic links made by a test are POSIX file-system objects.
TEST(AtomicFile, TheTemporaryFileIsNeverAPipeOrALink) {
    test::TemporaryDirectory directory;
    const auto target = directory / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));

    // A pipe without a reader is not waited on.
    ASSERT_EQ(::mkfifo((directory / "settings.tmp").c_str(), 0600), 0);
    // A pipe with no reader fails at once with no_such_device_or_address instead of blocking; the
    // target stays "old".
    EXPECT_EQ(write_file_atomic(target, "new").error(), std::errc::no_such_device_or_address);
    EXPECT_EQ(contents_of(target), "old");

    // A link does not send the contents to the file it names, this time or later.
    std::filesystem::remove(directory / "settings.tmp");
    const auto outside = directory / "outside.txt";
    std::ofstream(outside) << "elsewhere";
    std::filesystem::create_symlink(outside, directory / "settings.tmp");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(write_file_atomic(target, "new").error(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_EQ(contents_of(outside), "elsewhere");
    EXPECT_EQ(contents_of(target), "old");
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "settings.tmp"));
}
#endif

TEST(AtomicFile, AReaderSeesEitherTheOldOrTheNewContents) {
    test::TemporaryDirectory directory;
    const auto target = directory / "settings.json";
    // The two contents differ in size and letter, so any mix of them equals neither and counts as
    // mixed.
    const std::string first(64 * 1024, 'a');
    const std::string second(96 * 1024, 'b');
    ASSERT_TRUE(write_file_atomic(target, first));

    // The reader reads as the launcher's readers do, almost always holding the file open; on Windows the
    // replacement must go ahead all the same.
    std::atomic<bool> done = false;
    std::atomic<int> mixed = 0;
    std::atomic<int> unreadable = 0;
    // Reads in a loop until done, counting failed reads apart from reads whose contents are
    // neither version.
    std::thread reader([&] {
        while (!done) {
            const auto seen = platform::read_file(target);
            if (!seen) {
                ++unreadable;
            } else if (*seen != first && *seen != second) {
                ++mixed;
            }
        }
    });
    int failed = 0;
    // 300 alternating writes; round 0 writes second because first is already in place.
    for (int round = 0; round < 300; ++round) {
        if (!write_file_atomic(target, round % 2 == 0 ? second : first)) ++failed;
    }
    // done is set only after every write; the join comes before the counters are checked.
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(unreadable, 0);
}

}  // namespace
}  // namespace quorvex
