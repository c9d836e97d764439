#include "repository/refresh.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "catalog/envelope.hpp"
#include "repository/atomic_file.hpp"
#include "repository/settings.hpp"
#include "support/catalog_samples.hpp"
#include "support/loopback_client.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A signed catalog of `channel` with `serial`; `apps` tells catalogs of the same serial apart.
std::string envelope(std::string_view channel, std::uint64_t serial, std::size_t apps = 0) {
    std::vector<App> list;
    for (std::size_t index = 0; index < apps; ++index)
        list.push_back(test::sample_app("app-" + std::to_string(index)));
    return test::development_envelope(test::sample_catalog(channel, std::move(list), serial));
}

// Trailing white space keeps an envelope valid, so it can be brought to any size.
std::string padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

class RefreshTest : public ::testing::Test {
protected:
    std::expected<void, std::string> refresh() { return refresh(server.base_url()); }
    std::expected<void, std::string> refresh(const std::string& url) {
        auto result = refresh_catalog(cache, data.path(), url, key, http);
        check_invariants();
        return result;
    }

    void serve(std::string_view channel, const std::string& body) const {
        server.put_file(std::string(channel) + ".json", body);
    }
    void put_cache_file(std::string_view channel, std::string_view body) const {
        ASSERT_TRUE(write_file_atomic(catalog_cache_file(data.path(), channel), body));
    }
    void put_settings(const Settings& settings) const { ASSERT_TRUE(write_settings(data.path(), settings)); }
    std::string cache_file(std::string_view channel) const {
        return contents_of(catalog_cache_file(data.path(), channel));
    }
    Settings settings() const { return read_settings(data.path()).value(); }
    LoadedCatalog loaded() {
        auto guard = cache.lock();
        EXPECT_TRUE(guard->has_value());
        return guard->value_or(LoadedCatalog{});
    }

    void check_invariants() {
        auto guard = cache.lock();
        if (!guard->has_value()) return;
        const auto& value = **guard;
        if (value.online) {
            EXPECT_TRUE(value.catalog.has_value());
            EXPECT_FALSE(value.last_error.has_value());
        } else {
            EXPECT_TRUE(value.last_error.has_value());
        }
    }

    void expect_online(std::uint64_t serial) {
        const auto value = loaded();
        EXPECT_TRUE(value.online);
        ASSERT_TRUE(value.catalog);
        EXPECT_EQ(value.catalog->serial, serial);
    }

    // Offline with `error`; the catalog in use has `serial`, or there is none.
    void expect_offline(std::string_view error, std::optional<std::uint64_t> serial) {
        const auto value = loaded();
        EXPECT_FALSE(value.online);
        EXPECT_EQ(value.last_error, std::optional<std::string>(error));
        ASSERT_EQ(value.catalog.has_value(), serial.has_value());
        if (serial) {
            EXPECT_EQ(value.catalog->serial, *serial);
        }
    }

    test::TemporaryDirectory data;
    test::UpdateServer server;
    VerificationKey key = test::development_verification_key();
    HttpClientSettings http = test::loopback_http_settings(server);
    CatalogCacheLock cache;
};

TEST_F(RefreshTest, AnAcceptedCatalogIsCachedByteForByteAndRaisesTheFloor) {
    const auto stable = envelope("stable", 5, 2);
    serve("stable", stable);
    ASSERT_TRUE(refresh());
    expect_online(5);
    EXPECT_EQ(loaded().catalog->apps.size(), 2u);
    EXPECT_EQ(cache_file("stable"), stable);
    EXPECT_EQ(settings().serials, (std::map<std::string, std::uint64_t>{{"stable", 5}}));
    EXPECT_FALSE(std::filesystem::exists(data / "catalog-stable.tmp"));

    // The channel comes from the settings, and each channel keeps its own file and floor. A body of
    // exactly the size limit is accepted.
    put_settings(Settings{"beta", settings().serials, std::nullopt});
    const auto beta = padded(envelope("beta", 2), max_envelope_size);
    serve("beta", beta);
    ASSERT_TRUE(refresh());
    expect_online(2);
    EXPECT_EQ(cache_file("beta"), beta);
    EXPECT_EQ(cache_file("stable"), stable);
    EXPECT_EQ(settings().serials, (std::map<std::string, std::uint64_t>{{"beta", 2}, {"stable", 5}}));
    EXPECT_EQ(settings().channel, "beta");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/stable.json");
    EXPECT_EQ(requests[1].path, "/beta.json");
    EXPECT_EQ(requests[1].user_agent, "Quorvex/0.3.0");
}

TEST_F(RefreshTest, FirstStartWithoutNetworkLeavesNoCatalogAndWritesNothing) {
    ASSERT_TRUE(refresh(test::unreachable_base_url()));
    expect_offline("Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung.", std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

TEST_F(RefreshTest, AnyStatusButOkFallsBackToTheCacheFile) {
    put_cache_file("stable", envelope("stable", 3));
    serve("stable", envelope("stable", 9));
    for (const int status : {404, 204, 500, 524, 302}) {
        server.set_misbehaviour("/stable.json", {.status = status});
        ASSERT_TRUE(refresh());
        expect_offline("Der Update-Server meldet einen Fehler (" + std::to_string(status) + ").", 3);
        EXPECT_EQ(loaded().last_error, server_error_message(status));
    }
    EXPECT_EQ(cache_file("stable"), envelope("stable", 3));
    EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

TEST_F(RefreshTest, ABodyAboveTheSizeLimitIsRefused) {
    put_cache_file("stable", envelope("stable", 3));
    serve("stable", padded(envelope("stable", 9), max_envelope_size + 1));
    ASSERT_TRUE(refresh());
    expect_offline("Ungültiger Katalog: zu groß", 3);

    server.set_misbehaviour("/stable.json", {.endless = true});
    ASSERT_TRUE(refresh());
    expect_offline("Ungültiger Katalog: zu groß", 3);
}

TEST_F(RefreshTest, AnEqualSerialIsAcceptedAndALowerOneRefused) {
    serve("stable", envelope("stable", 7));
    ASSERT_TRUE(refresh());

    const auto same_serial = envelope("stable", 7, 1);
    serve("stable", same_serial);
    ASSERT_TRUE(refresh());
    expect_online(7);
    EXPECT_EQ(loaded().catalog->apps.size(), 1u);
    EXPECT_EQ(cache_file("stable"), same_serial);
    EXPECT_EQ(settings().serials.at("stable"), 7u);

    serve("stable", envelope("stable", 6, 3));
    ASSERT_TRUE(refresh());
    expect_offline("Der Server liefert einen älteren Katalog als schon bekannt. Er wird nicht verwendet.", 7);
    EXPECT_EQ(loaded().catalog->apps.size(), 1u);
    EXPECT_EQ(cache_file("stable"), same_serial);
    EXPECT_EQ(settings().serials.at("stable"), 7u);
}

TEST_F(RefreshTest, ACatalogForAnotherChannelIsRefused) {
    serve("stable", envelope("beta", 4));
    ASSERT_TRUE(refresh());
    expect_offline("Ungültiger Katalog: falscher Kanal", std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(catalog_cache_file(data.path(), "stable")));
}

TEST_F(RefreshTest, DamagedSettingsAreReturnedAndLeaveTheCacheAsItWas) {
    serve("stable", envelope("stable", 4));
    ASSERT_TRUE(write_file_atomic(data / "settings.json", "{\"channel\": "));
    auto result = refresh();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Die Einstellungen sind beschädigt: " + (data / "settings.json").string());
    EXPECT_FALSE(cache.lock()->has_value());

    ASSERT_TRUE(write_file_atomic(data / "settings.json", "{}"));
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"channel": "Stable"})"));
    result = refresh();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), settings_unknown_channel_message);
    expect_online(4);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RefreshTest, ACacheFileThatFailsVerificationOrIsBelowTheFloorIsNotUsed) {
    const std::string unreachable = test::unreachable_base_url();
    const std::string network_failure(server_unreachable_message);

    auto tampered = envelope("stable", 5);
    const auto payload = tampered.find("\"payload\"");
    ASSERT_NE(payload, std::string::npos);
    auto& flipped = tampered[tampered.find('"', payload + 10) + 5];
    flipped = flipped == 'A' ? 'B' : 'A';
    put_cache_file("stable", tampered);
    ASSERT_TRUE(refresh(unreachable));
    expect_offline(network_failure, std::nullopt);

    put_settings(Settings{"stable", {{"stable", 6}}, std::nullopt});
    put_cache_file("stable", envelope("stable", 5));
    ASSERT_TRUE(refresh(unreachable));
    expect_offline(network_failure, std::nullopt);

    put_cache_file("stable", envelope("beta", 6));
    ASSERT_TRUE(refresh(unreachable));
    expect_offline(network_failure, std::nullopt);

    put_cache_file("stable", envelope("stable", 6));
    ASSERT_TRUE(refresh(unreachable));
    expect_offline(network_failure, 6);
}

#ifndef _WIN32
// Named pipes, device links and symbolic links made by a test are POSIX file-system objects.
TEST_F(RefreshTest, APipeAsTheCacheFileIsNotWaitedOn) {
    ASSERT_EQ(::mkfifo(catalog_cache_file(data.path(), "stable").c_str(), 0600), 0);
    // The refresh ends, so it gives the lock back, and the pipe counts as no cache file.
    ASSERT_TRUE(refresh(test::unreachable_base_url()));
    expect_offline(server_unreachable_message, std::nullopt);
}
#endif

TEST_F(RefreshTest, ACacheFileThatCannotBeWrittenKeepsThePreviousCatalog) {
    const auto first = envelope("stable", 4);
    serve("stable", first);
    ASSERT_TRUE(refresh());

    // Root ignores permissions, so a directory in the temporary file's place makes the write fail.
    std::filesystem::create_directory(data / "catalog-stable.tmp");
    serve("stable", envelope("stable", 5));
    ASSERT_TRUE(refresh());
    expect_offline("Katalog nicht gespeichert: Is a directory", 4);
    EXPECT_EQ(cache_file("stable"), first);
    EXPECT_EQ(settings().serials.at("stable"), 4u);
}

TEST_F(RefreshTest, SettingsThatCannotBeSavedLeaveTheNewCatalogInUseButOffline) {
    serve("stable", envelope("stable", 4));
    ASSERT_TRUE(refresh());

    std::filesystem::create_directory(data / "settings.tmp");
    const auto second = envelope("stable", 5);
    serve("stable", second);
    ASSERT_TRUE(refresh());
    expect_offline("Einstellungen nicht gespeichert: Is a directory", 5);
    EXPECT_EQ(cache_file("stable"), second);
    EXPECT_EQ(settings().serials.at("stable"), 4u);
}

TEST_F(RefreshTest, NetworkFailuresDuringTheRequestKeepTheirOwnText) {
    put_cache_file("stable", envelope("stable", 2));
    serve("stable", envelope("stable", 3, 40));
    // A short read limit ends the stalled and the late answers; setting up the first TLS connection of a
    // process takes most of a second under Wine, so the other limits stay long.
    http = test::loopback_http_settings(server);
    http.read_limit = 400ms;
    const std::pair<test::Misbehaviour, std::string_view> cases[] = {
        {{.cut_after = 1000}, "Das Laden brach ab."},
        {{.stall_after = 1000, .stall_seconds = 10}, "Das Laden brach ab."},
        {{.head_delay_seconds = 3},
         "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung."},
        {{.redirect = "http://127.0.0.1/stable.json"},
         "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung."},
        {{.cut_head_after = 20}, "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung."},
    };
    for (const auto& [misbehaviour, error] : cases) {
        server.set_misbehaviour("/stable.json", misbehaviour);
        ASSERT_TRUE(refresh());
        expect_offline(error, 2);
    }
    EXPECT_EQ(download_broke_off_message, "Das Laden brach ab.");
}

TEST_F(RefreshTest, TheCacheStaysLockedUntilTheRefreshHasFinished) {
    serve("stable", envelope("stable", 8));
    server.set_misbehaviour("/stable.json", {.head_delay_seconds = 0.5});
    std::thread refreshing(
        [&] { EXPECT_TRUE(refresh_catalog(cache, data.path(), server.base_url(), key, http)); });
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    {
        // The request is under way, so the lock is already held: this waits for the end.
        auto guard = cache.lock();
        ASSERT_TRUE(guard->has_value());
        EXPECT_TRUE((*guard)->online);
    }
    refreshing.join();
}

}  // namespace
}  // namespace quorvex
