#include "repository/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "repository/atomic_file.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex {
namespace {

constexpr std::uint64_t largest_serial = 18446744073709551615u;

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SettingsFile : public ::testing::Test {
protected:
    void put(std::string_view text) const { ASSERT_TRUE(write_file_atomic(path(), text)); }
    std::filesystem::path path() const { return directory / "settings.json"; }

    test::TemporaryDirectory directory;
};

TEST_F(SettingsFile, AMissingFileReadsAsTheDefaultsAndIsNotCreated) {
    const auto settings = read_settings(directory.path());
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, Settings{});
    EXPECT_EQ(settings->channel, "stable");
    EXPECT_FALSE(std::filesystem::exists(path()));
    // A data directory that does not exist yet is the same as a missing file.
    EXPECT_EQ(read_settings(directory / "not-yet"), Settings{});
}

TEST_F(SettingsFile, AcceptedForms) {
    const std::pair<std::string_view, Settings> cases[] = {
        {"{}", {}},
        {"[]", {}},
        {" \t\r\n{ } \n", {}},
        {R"(["beta"])", {"beta", {}, std::nullopt}},
        {R"(["stable", {"stable": 3}, "0.4.0"])", {"stable", {{"stable", 3}}, "0.4.0"}},
        {R"({"pending_self_update": null, "channel": "beta"})", {"beta", {}, std::nullopt}},
        {R"({"other": [{"a": [1, {"b": null}]}], "channel": "beta", "other": 1})",
         {"beta", {}, std::nullopt}},
        {R"({"serials": {"stable": 7, "beta": 2, "stable": 9}})",
         {"stable", {{"beta", 2}, {"stable", 9}}, std::nullopt}},
        {R"({"serials": {"stable": 18446744073709551615, "Nightly\u00e9": 0}})",
         {"stable", {{"stable", largest_serial}, {"Nightly\xC3\xA9", 0}}, std::nullopt}},
        {R"({"pending_self_update": "not even a version"})", {"stable", {}, "not even a version"}},
    };
    for (const auto& [text, expected] : cases) {
        put(text);
        const auto settings = read_settings(directory.path());
        ASSERT_TRUE(settings) << text << ": " << settings.error();
        EXPECT_EQ(*settings, expected) << text;
    }
}

TEST_F(SettingsFile, DamagedFilesNameTheirPathAndAreLeftAlone) {
    const std::string_view cases[] = {
        "",
        " \n\t",
        "\xEF\xBB\xBF{}",
        "null",
        "\"stable\"",
        "5",
        "{} {}",
        "{}x",
        R"({"channel": null})",
        R"({"channel": 1})",
        R"({"channel": "stable", "channel": "stable"})",
        R"({"serials": null})",
        R"({"serials": []})",
        R"({"serials": {"stable": -1}})",
        R"({"serials": {"stable": 1.5}})",
        R"({"serials": {"stable": 1e3}})",
        R"({"serials": {"stable": "5"}})",
        R"({"serials": {"stable": 18446744073709551616}})",
        R"({"pending_self_update": 3})",
        R"(["stable", {}, null, null])",
        R"({"channel": "stable",})",
        "{\"channel\": \"sta\xFFle\"}",
    };
    const std::string expected = std::string(settings_damaged_prefix) + path().string();
    EXPECT_EQ(expected, "Die Einstellungen sind beschädigt: " + path().string());
    for (const auto text : cases) {
        put(text);
        const auto settings = read_settings(directory.path());
        ASSERT_FALSE(settings) << text;
        EXPECT_EQ(settings.error(), expected) << text;
        EXPECT_EQ(contents_of(path()), text);
    }
}

TEST_F(SettingsFile, OnlyTheTwoChannelsAreKnown) {
    for (const auto text : {R"({"channel": "Beta"})", R"({"channel": ""})", R"(["nightly"])"}) {
        put(text);
        const auto settings = read_settings(directory.path());
        ASSERT_FALSE(settings) << text;
        EXPECT_EQ(settings.error(), "Die Einstellungen nennen einen unbekannten Kanal.");
        EXPECT_EQ(settings.error(), settings_unknown_channel_message);
    }
}

#ifndef _WIN32
// Named pipes, device links and symbolic links made by a test are POSIX file-system objects.
TEST_F(SettingsFile, AFileThatCannotBeReadGivesTheSystemsText) {
    std::filesystem::create_directory(path());
    const auto settings = read_settings(directory.path());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "Die Einstellungen sind nicht lesbar: Is a directory");

    // Neither a named pipe nor an endless device is waited on or read.
    std::filesystem::remove(path());
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    EXPECT_EQ(read_settings(directory.path()).error(),
              "Die Einstellungen sind nicht lesbar: Invalid argument");
    std::filesystem::remove(path());
    std::filesystem::create_symlink("/dev/zero", path());
    EXPECT_EQ(read_settings(directory.path()).error(),
              "Die Einstellungen sind nicht lesbar: Invalid argument");
}
#endif

TEST_F(SettingsFile, WrittenFormIsExact) {
    EXPECT_EQ(settings_text(Settings{}),
              "{\n  \"channel\": \"stable\",\n  \"serials\": {},\n  \"pending_self_update\": null\n}");
    EXPECT_EQ(settings_text(Settings{"stable", {{"stable", 12}}, std::nullopt}),
              "{\n"
              "  \"channel\": \"stable\",\n"
              "  \"serials\": {\n"
              "    \"stable\": 12\n"
              "  },\n"
              "  \"pending_self_update\": null\n"
              "}");
    EXPECT_EQ(settings_text(Settings{"beta", {{"stable", largest_serial}, {"beta", 0}}, "0.4.0"}),
              "{\n"
              "  \"channel\": \"beta\",\n"
              "  \"serials\": {\n"
              "    \"beta\": 0,\n"
              "    \"stable\": 18446744073709551615\n"
              "  },\n"
              "  \"pending_self_update\": \"0.4.0\"\n"
              "}");
}

TEST_F(SettingsFile, StringsAreEscapedAndReadBack) {
    const std::string key =
        std::string("q\"b\\s/\b\t\n\f\r") + '\x01' + '\x1f' + '\x7f' + "\xC3\xA9\xF0\x9F\x98\x80";
    const Settings settings{"beta", {{key, 1}}, "\x0b"};
    const auto text = settings_text(settings);
    EXPECT_NE(text.find(R"("q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                        "\x7f"
                        "\xC3\xA9\xF0\x9F\x98\x80"
                        "\": 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("pending_self_update": "\u000b")"), std::string::npos) << text;
    EXPECT_EQ(parse_settings(text), settings);
}

TEST_F(SettingsFile, WriteThenReadGivesTheSameRecord) {
    const Settings settings{"beta", {{"stable", 4}, {"beta", 9}}, "1.0.0"};
    ASSERT_TRUE(write_settings(directory / "fresh", settings));
    EXPECT_EQ(read_settings(directory / "fresh"), settings);
    EXPECT_FALSE(std::filesystem::exists(directory / "fresh" / "settings.tmp"));

    ASSERT_TRUE(write_settings(directory.path(), Settings{}));
    EXPECT_EQ(contents_of(path()), settings_text(Settings{}));
    EXPECT_EQ(contents_of(path()).back(), '}');
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
    put(R"({"channel": "beta"})");
    std::filesystem::create_directory(directory / "settings.tmp");
    const auto written = write_settings(directory.path(), Settings{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Einstellungen nicht gespeichert: Is a directory");
    EXPECT_EQ(contents_of(path()), R"({"channel": "beta"})");
}

}  // namespace
}  // namespace quorvex
