/*
 * Tests the Linux file helpers, the XDG-based known folders and the random filler. The file tests
 * build links, pipes, devices and folders inside a TemporaryDirectory to show which kinds of file
 * each helper accepts, and compare failures against std::errc values. The folder tests set and
 * remove variables through a ScopedEnvironment and check both the XDG variables and the HOME
 * fallbacks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/random.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

// Links are followed and any non-directory counts, /dev/null included; a missing or dangling
// target, a directory, or a link to a directory does not.
TEST(Files, ExistingFileFollowsLinksAndRefusesDirectories) {
    test::TemporaryDirectory directory;
    std::ofstream(directory / "Foo.exe") << "x";
    fs::create_directory(directory / "folder");
    fs::create_symlink(directory / "Foo.exe", directory / "link-to-file");
    fs::create_symlink(directory / "folder", directory / "link-to-folder");
    fs::create_symlink(directory / "missing", directory / "dangling");

    EXPECT_TRUE(is_existing_file((directory / "Foo.exe").string()));
    EXPECT_TRUE(is_existing_file((directory / "link-to-file").string()));
    EXPECT_TRUE(is_existing_file("/dev/null"));
    EXPECT_FALSE(is_existing_file((directory / "folder").string()));
    EXPECT_FALSE(is_existing_file((directory / "link-to-folder").string()));
    EXPECT_FALSE(is_existing_file((directory / "dangling").string()));
    EXPECT_FALSE(is_existing_file((directory / "missing").string()));
    EXPECT_FALSE(is_existing_file(""));
    // The embedded NUL must make the path be refused, not cut short where it would name the
    // existing Foo.exe.
    EXPECT_FALSE(is_existing_file((directory / "Foo.exe").string() + std::string("\0.exe", 5)));
}

TEST(Files, PrivateDirectoriesAreMadeWithMissingParents) {
    test::TemporaryDirectory directory;
    fs::create_directory(directory / "existing");
    // The existing parent is given group read and execute, to show that creating children leaves
    // its permissions unchanged.
    fs::permissions(directory / "existing",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path target = directory / "existing" / "data" / "downloads" / "0123";

    // A false (empty) error code means success; every missing level is created.
    EXPECT_FALSE(create_private_directories(target));
    for (const fs::path& made :
         {directory / "existing" / "data", directory / "existing" / "data" / "downloads", target}) {
        // Each level made here, and not only the last, has owner rwx and nothing else.
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
    EXPECT_EQ(fs::status(directory / "existing").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Calling again on an existing target is also a success.
    EXPECT_FALSE(create_private_directories(target));

    std::ofstream(directory / "file") << "x";
    // A regular file in the middle of the path gives not_a_directory; a regular file at the target
    // itself gives file_exists.
    EXPECT_EQ(create_private_directories(directory / "file" / "sub"), std::errc::not_a_directory);
    EXPECT_EQ(create_private_directories(directory / "file"), std::errc::file_exists);
}

TEST(Files, WriteFlushedThenReadBackUpToALimit) {
    const test::TemporaryDirectory directory;
    // write_file_flushed returns an error code, which is false on success.
    ASSERT_FALSE(platform::write_file_flushed(directory / "big", std::string(50'000, 'z')));
    EXPECT_EQ(platform::read_file(directory / "big")->size(), 50'000u);
    // The second argument caps the bytes read, here 20,001 of the 50,000 written.
    EXPECT_EQ(platform::read_file(directory / "big", 20'001)->size(), 20'001u);
    // A shorter write truncates the file, so none of the old 50,000 bytes remain.
    ASSERT_FALSE(platform::write_file_flushed(directory / "big", "short"));
    EXPECT_EQ(platform::read_file(directory / "big"), "short");
    EXPECT_EQ(platform::read_file(directory / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::write_file_flushed(directory / "no" / "such" / "dir", "x"),
              std::errc::no_such_file_or_directory);
}

TEST(Files, OnlyRegularFilesAreReadOrWrittenAndNoneThroughALink) {
    const test::TemporaryDirectory directory;
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", directory / "zero");
    fs::create_directory(directory / "folder");
    // Neither waits for a writer or reader of the pipe, nor reads the endless device.
    EXPECT_EQ(read_file(directory / "pipe").error(), std::errc::invalid_argument);
    EXPECT_EQ(read_file(directory / "zero").error(), std::errc::invalid_argument);
    EXPECT_EQ(read_file(directory / "folder").error(), std::errc::is_a_directory);
    // no_such_device_or_address is the error a non-blocking open for writing gives on a pipe with
    // no reader, so the write returns at once.
    EXPECT_EQ(write_file_flushed(directory / "pipe", "x"), std::errc::no_such_device_or_address);
    EXPECT_EQ(write_file_flushed(directory / "folder", "x"), std::errc::is_a_directory);

    // A link is not followed, not even to a regular file; the file it names keeps its contents.
    ASSERT_FALSE(write_file_flushed(directory / "outside", "old"));
    fs::create_symlink(directory / "outside", directory / "link");
    // This is the error an open that refuses to follow a final symbolic link reports, so writing
    // never reaches the file the link names.
    EXPECT_EQ(write_file_flushed(directory / "link", "new"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(read_file(directory / "outside"), "old");
    // Reading follows links to regular files.
    EXPECT_EQ(read_file(directory / "link"), "old");
}

// Data comes from XDG_DATA_HOME, else HOME/.local/share; config comes from XDG_CONFIG_HOME, else
// HOME/.config. A relative XDG value falls back to HOME, and with neither set the result is
// nullopt.
TEST(KnownFolders, XdgFoldersWithHomeFallback) {
    test::ScopedEnvironment environment;
    environment.set("HOME", "/home/someone");
    environment.remove("XDG_DATA_HOME");
    environment.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(local_app_data_folder(), fs::path("/home/someone/.local/share"));
    EXPECT_EQ(roaming_app_data_folder(), fs::path("/home/someone/.config"));
    environment.set("XDG_DATA_HOME", "/xdg/data");
    environment.set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(local_app_data_folder(), fs::path("/xdg/data"));
    EXPECT_EQ(roaming_app_data_folder(), fs::path("/xdg/config"));
    environment.remove("XDG_DATA_HOME");
    environment.remove("HOME");
    EXPECT_EQ(local_app_data_folder(), std::nullopt);
}

TEST(Random, FillsTheWholeBuffer) {
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    fill_random_bytes(first);
    fill_random_bytes(second);
    // Two 64-byte fills being equal, or one being all zero, is vanishingly unlikely if the whole
    // buffer is filled, so a failure here means bytes were left untouched.
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
}  // namespace quorvex::platform
