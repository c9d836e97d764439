/*
 * Tests set_channel through the command and by calling it directly. The cases cover name
 * validation, saving the channel and one serial floor per channel in settings.json, the refresh
 * after a switch, and behaviour with a damaged settings file or an unreachable server. The
 * assertions inspect the settings file, the server's request count and the catalog cache in
 * AppState.
 */
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/busy_guard.hpp"
#include "commands/commands.hpp"
#include "repository/refresh.hpp"

namespace quorvex::test {
namespace {

class SetChannelTest : public CommandFixture {};

TEST_F(SetChannelTest, OnlyTheExactNamesAreChannelsAndAnyOtherTouchesNothing) {
    // Only exact names are channels: case, surrounding whitespace, a trailing newline or an empty
    // string make the name unknown.
    for (const std::string name : {"Beta", " beta", "", "stable\n", "alpha"}) {
        EXPECT_EQ(call("set_channel", {{"channel", name}}).payload, unknown_channel_message) << name;
    }
    // A rejected name creates no settings file, sends no request and never sets the busy flag.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(state().busy_flag.load());
}

TEST_F(SetChannelTest, SwitchingSavesTheChannelRefreshesAndKeepsBothSerialFloors) {
    publish({served_app("notes")}, "stable", 5);
    publish({served_app("paint")}, "beta", 7);
    // The stable catalog with serial 5 is accepted first. The switch then accepts beta with serial
    // 7.
    ASSERT_TRUE(call("overview", {{"refresh", true}}).ok);
    ASSERT_EQ(call("set_channel", {{"channel", "beta"}}).payload, "null");
    EXPECT_EQ(settings().channel, "beta");
    auto json = call("overview", {{"refresh", false}}).json();
    EXPECT_EQ(json["channel"], "beta");
    EXPECT_EQ(json["apps"][0]["id"], "paint");
    // After the switch, both floors are kept in the settings file, one per channel.
    EXPECT_EQ(settings().serials, (std::map<std::string, std::uint64_t>{{"beta", 7}, {"stable", 5}}));

    // The same channel again: the file is rewritten with the same content after a full refresh.
    const auto requests = server.requests().size();
    const std::string before = read_text_file(data_dir() / "settings.json");
    ASSERT_EQ(call("set_channel", {{"channel", "beta"}}).payload, "null");
    EXPECT_EQ(server.requests().size(), requests + 1);
    EXPECT_EQ(read_text_file(data_dir() / "settings.json"), before);

    // Back to stable: an older stable catalog than the one accepted before is refused.
    publish({served_app("notes")}, "stable", 4);
    ASSERT_EQ(call("set_channel", {{"channel", "stable"}}).payload, "null");
    json = call("overview", {{"refresh", false}}).json();
    EXPECT_EQ(json["online"], false);
    EXPECT_EQ(json["warning"], older_catalog_message);
    EXPECT_EQ(json["apps"][0]["id"], "notes");  // from the cache file
}

TEST_F(SetChannelTest, ADamagedSettingsFileStaysAsItWasAndTheOldCatalogStays) {
    publish({served_app("notes")});
    ASSERT_TRUE(call("overview", {{"refresh", true}}).ok);
    // The unfinished JSON makes set_channel fail. The file is left as it was, and the catalog
    // already in memory stays.
    write_text_file(data_dir() / "settings.json", "{\"channel\":");
    EXPECT_EQ(call("set_channel", {{"channel", "beta"}}).payload,
              "Die Einstellungen sind beschädigt: " + path_to_utf8(data_dir() / "settings.json"));
    EXPECT_EQ(read_text_file(data_dir() / "settings.json"), "{\"channel\":");
    EXPECT_TRUE(state().catalog_cache.lock()->value().catalog.has_value());
    EXPECT_FALSE(state().busy_flag.load());
}

TEST_F(SetChannelTest, WithoutTheServerTheSwitchSucceedsAndTheOverviewWarns) {
    AppState offline(unreachable_base_url(), development_verification_key(), data_dir(), {}, std::nullopt,
                     state().limits);
    // The switch succeeds offline. The cache is then empty, not online, and holds the unreachable
    // message as its last error.
    ASSERT_TRUE(set_channel(offline, "beta"));
    EXPECT_EQ(settings().channel, "beta");
    const auto loaded = offline.catalog_cache.lock()->value();
    EXPECT_FALSE(loaded.online);
    EXPECT_FALSE(loaded.catalog.has_value());
    EXPECT_EQ(loaded.last_error, server_unreachable_message);
}

}  // namespace
}  // namespace quorvex::test
