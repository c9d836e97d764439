/*
 * Tests the Windows versions of the platform services: SHA-256 through BCrypt, random bytes, the
 * app-data known folders, canonical program paths, file checks, private directory creation, atomic
 * replacement and NewFile. Each test works in a TemporaryDirectory or in the user's own folders,
 * and checks both the returned result and what lies on disk afterwards. Where a result carries an
 * error, its error() text is streamed into the failed assertion.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

#include "install/install_job.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/new_file.hpp"
#include "platform/paths.hpp"
#include "platform/program_path.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "repository/atomic_file.hpp"
#include "support/files.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

// Returns an empty string if finish fails; that can never match an expected 64-digit digest, so
// the failure still shows in the comparison.
std::string digest_of(std::string_view text) {
    auto digest = platform::Sha256::create();
    EXPECT_TRUE(digest);
    // Fed in two pieces, as the installer check feeds its chunks.
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    // Splitting at size/2 feeds "abc" as 1 then 2 bytes, the million 'a's as two 500,000-byte
    // halves, and the empty text as two empty updates, which must also succeed.
    EXPECT_TRUE(digest->update(bytes.first(bytes.size() / 2)));
    EXPECT_TRUE(digest->update(bytes.subspan(bytes.size() / 2)));
    const auto sum = digest->finish();
    return sum ? platform::lowercase_hex(*sum) : "";
}

TEST(WindowsSystemServices, Sha256ThroughBcryptGivesTheStandardDigests) {
    EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WindowsSystemServices, RandomBytesDiffer) {
    std::array<std::uint8_t, 16> first{};
    std::array<std::uint8_t, 16> second{};
    platform::fill_random_bytes(first);
    platform::fill_random_bytes(second);
    // Two 16-byte draws agree with probability 2^-128, so equality means the bytes are not random.
    EXPECT_NE(first, second);
}

TEST(WindowsSystemServices, KnownFoldersAreTheUsersAppDataFolders) {
    const auto local = platform::local_app_data_folder();
    const auto roaming = platform::roaming_app_data_folder();
    ASSERT_TRUE(local);
    ASSERT_TRUE(roaming);
    EXPECT_TRUE(std::filesystem::is_directory(*local));
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));
    // The local and roaming folders must be distinct existing folders; only the local one is also
    // checked for being absolute.
    EXPECT_NE(*local, *roaming);
    EXPECT_TRUE(platform::path_is_absolute(local->string()));
}

TEST(WindowsSystemServices, CanonicalPathsComeFromTheOpenFile) {
    test::TemporaryDirectory folder;
    test::write_text_file(folder / "Program.exe", "");
    // The "." segment must disappear: the result is the file's full path with the "\\?\" prefix,
    // compared through paths_equal rather than as plain text.
    const auto canonical = platform::canonical_file_path(folder / "." / "Program.exe");
    ASSERT_TRUE(canonical) << canonical.error();
    EXPECT_TRUE(canonical->string().starts_with("\\\\?\\")) << canonical->string();
    EXPECT_TRUE(platform::paths_equal(canonical->string(), "\\\\?\\" + (folder / "Program.exe").string()));
    // A folder and a missing file both give an error, so only an existing file gets a canonical
    // path.
    EXPECT_FALSE(platform::canonical_file_path(folder.path()));
    EXPECT_FALSE(platform::canonical_file_path(folder / "missing.exe"));

    const auto running = platform::running_program_path();
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->filename(), "quorvex_windows_tests.exe");
    EXPECT_TRUE(platform::canonical_file_path(*running));
}

TEST(WindowsSystemServices, FilesAreTheSystemsOwn) {
    test::TemporaryDirectory folder;
    test::write_text_file(folder / "file.txt", "old");
    EXPECT_TRUE(platform::is_existing_file((folder / "file.txt").string()));
    EXPECT_FALSE(platform::is_existing_file(folder.path().string()));
    EXPECT_FALSE(platform::is_existing_file((folder / "missing").string()));
    // Directories, missing paths and a path with an embedded NUL all count as no existing file.
    EXPECT_FALSE(platform::is_existing_file(folder.path().string() + std::string(1, '\0') + "x"));

    // The result is empty on success and set on failure: a three-level chain and an already
    // existing folder succeed, while a path below a regular file fails.
    EXPECT_FALSE(platform::create_private_directories(folder / "a" / "b" / "c"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b" / "c"));
    EXPECT_FALSE(platform::create_private_directories(folder / "a"));
    EXPECT_TRUE(platform::create_private_directories(folder / "file.txt" / "below"));

    // Replacing over an existing target leaves no temporary file; a directory as target is refused.
    ASSERT_TRUE(write_file_atomic(folder / "settings.json", "first"));
    ASSERT_TRUE(write_file_atomic(folder / "settings.json", "second"));
    EXPECT_EQ(test::read_text_file(folder / "settings.json"), "second");
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.tmp"));
    // A directory at the target name makes the write fail and is still a directory afterwards.
    std::filesystem::create_directories(folder / "taken.json");
    EXPECT_FALSE(write_file_atomic(folder / "taken.json", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.json"));
}

TEST(WindowsSystemServices, ANewFileIsNeverAnExistingOne) {
    // The installer download writes into such a file: an existing one of the name is never written over.
    test::TemporaryDirectory folder;
    auto file = platform::NewFile::create(folder / "setup.exe");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("MZ"));
    ASSERT_TRUE(file->write(std::string(100000, 'x')));
    // Others may read it while it is still open.
    EXPECT_EQ(test::read_text_file(folder / "setup.exe").size(), 100002u);
    ASSERT_TRUE(file->close());
    // A second close reports failure.
    EXPECT_FALSE(file->close());

    // Creating at the same path fails while the file exists, and its 100002 bytes stay untouched.
    EXPECT_FALSE(platform::NewFile::create(folder / "setup.exe"));
    EXPECT_EQ(test::read_text_file(folder / "setup.exe").size(), 100002u);
}

}  // namespace
}  // namespace quorvex
