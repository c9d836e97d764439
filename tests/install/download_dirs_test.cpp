#include "install/download_dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/paths.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(RandomHexId, TwentyFourLowercaseHexDigits) {
    std::set<std::string> ids;
    std::set<char> digits_seen;
    for (int round = 0; round < 200; ++round) {
        const std::string id = random_hex_id();
        ASSERT_EQ(id.size(), 24u) << id;
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        digits_seen.insert(id.begin(), id.end());
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(digits_seen.size(), 16u);
}

TEST(DownloadDirectories, CreatedPrivateWithMissingParents) {
    test::TemporaryDirectory directory;
    const fs::path data_dir = directory / "data" / "de.quorvex.quorvex";

    const auto first = create_download_dir(data_dir);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->parent_path(), data_dir / "downloads");
    EXPECT_EQ(first->filename().string().size(), 24u);
    for (const fs::path& made : {data_dir, data_dir / "downloads", *first}) {
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }

    const auto second = create_download_dir(data_dir);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);

    const auto self_update = create_unique_dir(data_dir.string() + "/self-update/");
    ASSERT_TRUE(self_update.has_value());
    EXPECT_EQ(self_update->string().find("//"), std::string::npos);
    EXPECT_EQ(self_update->parent_path(), data_dir / "self-update");
}

// A German user's profile, or any folder a user names, below which the data folder lies.
TEST(DownloadDirectories, BelowADataFolderWhoseNameIsNotAscii) {
    test::TemporaryDirectory directory;
    const fs::path data_dir = directory / platform::path_from_utf8("Jürgen ß 漢 😀") / "de.quorvex.quorvex";
    const auto created = create_download_dir(data_dir);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->parent_path(), data_dir / "downloads");
    EXPECT_TRUE(fs::is_directory(*created));
    // Nothing was made beside the data folder under a garbled name.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

TEST(DownloadDirectories, FileInTheWayFailsWithTheSystemText) {
    test::TemporaryDirectory directory;
    std::ofstream(directory / "downloads") << "not a folder";
    const auto created = create_download_dir(directory.path());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), std::string(download_dir_failed_prefix) +
                                   std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_TRUE(fs::is_regular_file(directory / "downloads"));
}

}  // namespace
}  // namespace quorvex
