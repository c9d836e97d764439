/*
 * Tests the overview command and the lookups that app commands run before acting. The overview
 * tests compare the JSON payload, including key order, against the served catalog, a visibility
 * policy, a pending notice and the settings file. Several tests build their own AppState, with a
 * reachable or unreachable base URL, and call overview and overview_json directly. One test runs
 * overviews on a second thread while the main thread switches channels. LookupTest fixes the order
 * in which refusals apply, and shows that require_online_catalog needs the server while
 * find_app_for_command can use the cached catalog.
 */
#include "commands/overview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "commands/lookups.hpp"
#include "repository/refresh.hpp"

namespace quorvex::test {
namespace {

class OverviewTest : public CommandFixture {
protected:
    // Builds the launcher's own catalog entry, with id "quorvex", optionally carrying a minimum
    // version.
    App launcher(const std::string& version, std::optional<std::string> minimum = std::nullopt) {
        App app = served_app("quorvex", version);
        app.release.minimumVersion = std::move(minimum);
        return app;
    }
    VisibilityPolicy restricted(std::set<std::string> ids) {
        return VisibilityPolicy{.kind = VisibilityPolicy::Kind::Restricted, .ids = std::move(ids)};
    }
};

TEST_F(OverviewTest, TheFirstOverviewRefreshesEvenWithoutRefreshAndTheAnswerHasEveryKeyInOrder) {
    App notes = served_app("notes");
    // The name holds a byte that is invalid UTF-8 and a pair of braces. The expected payload shows
    // the byte replaced by U+FFFD (EF BF BD) and the braces kept as they are.
    notes.name = "Notizen {} \xff";
    publish({notes});
    const Answer answer = call("overview", {{"refresh", false}});
    ASSERT_TRUE(answer.ok) << answer;
    // Exactly one request was made even with refresh false, because the cache was still empty.
    EXPECT_EQ(server.requests().size(), 1u);
    // The whole payload is compared as one string, so the test also checks key order and the null
    // values.
    const std::string expected =
        R"({"channel":"stable","online":true,"warning":null,"restricted":false,"busy":false,"apps":[)"
        R"({"id":"notes","name":"Notizen {} )"
        "\xEF\xBF\xBD"
        R"(","description":"Eine App zum Ausprobieren.","version":"1.2.3","publishedAt":"2026-03-01",)"
        R"("notes":"Erste Ausgabe.","size":)" +
        std::to_string(notes.release.file.size) +
        R"(,"installed":null,"running":false,"canUninstall":false,"status":"notInstalled"}],)"
        R"("ownVersion":"0.3.0","selfUpdate":null,"notice":null})";
    EXPECT_EQ(answer.payload, expected);

    // With a loaded cache and refresh false no request goes out, but the registry is read again.
    register_app(notes.detect.uninstallKey, "1.0.0", apps_dir() / "notes", notes.detect.processName);
    // Installed 1.0.0 is below the offered 1.2.3, giving the status "update" without another
    // server request.
    const auto again = call("overview", {{"refresh", false}}).json();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(again["apps"][0]["installed"], "1.0.0");
    EXPECT_EQ(again["apps"][0]["status"], "update");
}

TEST_F(OverviewTest, PoliciesDecideTheRowsTheRestrictedFlagAndTheWarning) {
    publish({served_app("notes"), served_app("paint")});
    const struct {
        VisibilityPolicy policy;
        bool reachable;
        std::vector<std::string> ids;
        nlohmann::json warning;
    } cases[] = {
        {restricted({"paint"}), true, {"paint"}, nullptr},
        {restricted({}), true, {}, nullptr},
        {restricted({}), false, {}, std::string(server_unreachable_message)},
        {VisibilityPolicy{.kind = VisibilityPolicy::Kind::Faulty, .ids = {}},
         false,
         {},
         std::string(faulty_policy_warning)},
        {VisibilityPolicy{.kind = VisibilityPolicy::Kind::Faulty, .ids = {}},
         true,
         {},
         std::string(faulty_policy_warning)},
    };
    // Each case gets a fresh AppState over the same data folder. Both Restricted and Faulty
    // policies set "restricted" to true.
    for (const auto& entry : cases) {
        AppState state(entry.reachable ? server.base_url() : unreachable_base_url(),
                       development_verification_key(), data_dir(), entry.policy, std::nullopt,
                       this->state().limits);
        // The third argument requests a refresh. For a Faulty policy, the policy warning replaces
        // the server warning whether or not the server is reachable.
        auto result = overview(state, "0.3.0", true);
        ASSERT_TRUE(result) << result.error();
        const auto json = nlohmann::json::parse(overview_json(*result));
        std::vector<std::string> ids;
        for (const auto& row : json["apps"]) ids.push_back(row["id"]);
        EXPECT_EQ(ids, entry.ids);
        EXPECT_TRUE(json["restricted"]);
        EXPECT_EQ(json["warning"], entry.warning);
        EXPECT_EQ(json["online"], entry.reachable);
    }
}

TEST_F(OverviewTest, TheNoticeComesOnceAndStaysPendingWhileTheSettingsAreDamaged) {
    publish({});
    // The state starts with a pending notice, and the settings file is then damaged with a lone
    // "{".
    make_state({}, Notice{.text = "Der Quorvex wurde auf Version 0.3.0 aktualisiert.", .error = false});
    write_text_file(data_dir() / "settings.json", "{");
    // With either refresh value, the overview fails with the damaged-settings text and the notice
    // is not used up.
    for (const bool refresh : {true, false}) {
        const Answer failed = call("overview", {{"refresh", refresh}});
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.payload,
                  "Die Einstellungen sind beschädigt: " + path_to_utf8(data_dir() / "settings.json"));
    }
    // Once the file is removed, the overview succeeds and delivers the notice. The next overview
    // shows it as null, so it is delivered only once.
    std::filesystem::remove(data_dir() / "settings.json");
    const auto first = call("overview", {{"refresh", false}}).json();
    EXPECT_EQ(first["notice"], nlohmann::json({{"text", "Der Quorvex wurde auf Version 0.3.0 aktualisiert."},
                                               {"error", false}}));
    EXPECT_TRUE(call("overview", {{"refresh", false}}).json()["notice"].is_null());
}

TEST_F(OverviewTest, TheLauncherOfferIsReportedOnlyAboveTheRunningVersion) {
    const struct {
        std::optional<App> launcher;
        nlohmann::json offer;
    } cases[] = {
        {std::nullopt, nullptr},
        {launcher("0.3.0"), nullptr},
        {launcher("0.4.0"),
         {{"version", "0.4.0"}, {"notes", "Erste Ausgabe."}, {"mandatory", false}, {"possible", false}}},
        {launcher("0.4.0", "0.3.1"),
         {{"version", "0.4.0"}, {"notes", "Erste Ausgabe."}, {"mandatory", true}, {"possible", false}}},
    };
    // The serial rises with each case, so every republished catalog is accepted as newer than the
    // last.
    std::uint64_t serial = 1;
    for (const auto& entry : cases) {
        std::vector<App> apps{served_app("notes")};
        if (entry.launcher) apps.push_back(*entry.launcher);
        publish(apps, "stable", serial++);
        // An offer equal to the running 0.3.0 is null. Version 0.4.0 is offered, and a minimum of
        // 0.3.1 above 0.3.0 makes it mandatory.
        const auto json = call("overview", {{"refresh", true}}).json();
        EXPECT_EQ(json["selfUpdate"], entry.offer);
        // The launcher's own entry is never a row.
        EXPECT_EQ(json["apps"].size(), 1u);
    }
}

TEST_F(OverviewTest, FirstStartWithoutNetworkOrCacheStillGivesChannelAndVersion) {
    AppState offline(unreachable_base_url(), development_verification_key(), data_dir(), {}, std::nullopt,
                     state().limits);
    // Refresh is false, but with no cache the overview still tries the server. That gives "online"
    // false and the unreachable warning, yet the channel and version are still reported.
    auto result = overview(offline, "0.3.0", false);
    ASSERT_TRUE(result);
    EXPECT_EQ(overview_json(*result),
              R"({"channel":"stable","online":false,"warning":"Der Update-Server ist nicht erreichbar. )"
              R"(Prüfe deine Internetverbindung.","restricted":false,"busy":false,"apps":[],)"
              R"("ownVersion":"0.3.0","selfUpdate":null,"notice":null})");
}

// The channel switch replaces "settings.json" while overviews read it; on Windows a read that held the file
// open refused the replacement ("Einstellungen nicht gespeichert"), and an overview that read the channel
// before a switch could show it beside the other channel's apps.
TEST_F(OverviewTest, OverviewsBesideChannelSwitchesNeitherStopThemNorMixTheChannels) {
    publish({served_app("notes")}, "stable");
    publish({served_app("paint")}, "beta");
    // This first overview loads the cache, so any failure later in the test comes from the
    // switches.
    ASSERT_TRUE(call("overview", {{"refresh", false}}).ok);

    std::atomic<bool> done = false;
    std::vector<std::string> faults;
    std::thread reader([&] {
        while (!done) {
            const Answer answer = call("overview", {{"refresh", false}});
            if (!answer.ok) {
                // A switch empties the cache until its own refresh has loaded the new channel.
                if (answer.payload != no_catalog_loaded_message) faults.push_back(answer.payload);
                continue;
            }
            const auto json = answer.json();
            // The expected id is chosen from the channel named in the same answer, so an answer
            // that mixes one channel with the other's apps counts as a fault.
            const std::string expected = json["channel"] == "stable" ? "notes" : "paint";
            if (json["apps"].size() != 1 || json["apps"][0]["id"] != expected)
                faults.push_back(answer.payload);
        }
    });
    // One hundred switches alternate between beta and stable, starting with beta.
    for (int round = 0; round < 100; ++round) {
        const Answer switched = call("set_channel", {{"channel", round % 2 == 0 ? "beta" : "stable"}});
        EXPECT_TRUE(switched.ok) << switched;
    }
    done = true;
    reader.join();
    // The main thread reads `faults` only after joining the reader. gtest evaluates the streamed
    // message only on failure, so `front()` is reached only when `faults` is non-empty.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

class LookupTest : public CommandFixture {};

TEST_F(LookupTest, OwnIdPolicyAndCatalogRefuseInThisOrder) {
    publish({served_app("notes"), served_app("paint")});
    const std::string own(own_id_message), denied(app_not_allowed_message),
        missing(app_not_in_catalog_message);
    const VisibilityPolicy unrestricted{};
    const VisibilityPolicy faulty{.kind = VisibilityPolicy::Kind::Faulty, .ids = {}};
    const VisibilityPolicy empty{.kind = VisibilityPolicy::Kind::Restricted, .ids = {}};
    // "ghost" is allowed by the policy but is absent from the catalog, so it is refused as missing
    // rather than denied.
    const VisibilityPolicy only_notes{.kind = VisibilityPolicy::Kind::Restricted, .ids = {"notes", "ghost"}};
    const struct {
        const VisibilityPolicy* policy;
        bool loaded;
        std::string id;
        std::string refusal;  // empty: found
    } cases[] = {
        {&faulty, false, "quorvex", own},        {&faulty, true, "notes", denied},
        {&empty, true, "notes", denied},         {&only_notes, true, "paint", denied},
        {&only_notes, true, "notes", ""},        {&only_notes, true, "ghost", missing},
        {&unrestricted, true, "Notes", missing}, {&unrestricted, false, "notes", missing},
        {&unrestricted, true, "notes", ""},
    };
    for (const auto& entry : cases) {
        AppState state(server.base_url(), development_verification_key(), data_dir(), *entry.policy,
                       std::nullopt, this->state().limits);
        // Cases with `loaded` false skip the refresh, so the lookup sees no catalog. The own-id
        // refusal still comes first, even then.
        if (entry.loaded) {
            ASSERT_TRUE(refresh_state_catalog(state));
        }
        const auto found = find_app_for_command(state, entry.id);
        if (entry.refusal.empty()) {
            ASSERT_TRUE(found) << entry.id;
            EXPECT_EQ(found->id, entry.id);
        } else {
            EXPECT_EQ(error_of(found), entry.refusal) << entry.id;
        }
    }
}

TEST_F(LookupTest, OfflineTheCachedCatalogServesLookupsButNotActionsThatNeedTheServer) {
    publish({served_app("notes")});
    // The online refresh writes the cache file that the offline state below falls back on.
    ASSERT_TRUE(refresh_state_catalog(state()));
    AppState offline(unreachable_base_url(), development_verification_key(), data_dir(), {}, std::nullopt,
                     state().limits);
    EXPECT_EQ(error_of(require_online_catalog(offline)), server_unreachable_message);
    EXPECT_TRUE(find_app_for_command(offline, "notes"));
}

}  // namespace
}  // namespace quorvex::test
