#include <gtest/gtest.h>

#include <thread>

#include "commands/host.hpp"
#include "support/window_session.hpp"

namespace quorvex::test {
namespace {

// Calls a command from the page and reports how the promise settled, and with what.
std::string call_script(const std::string& command, const std::string& arguments) {
    return "try { return {resolved: await window.__QUORVEX_INTERNALS__.invoke(" + command + ", " + arguments +
           ")}; } catch (reason) { return {rejected: reason, type: typeof reason}; }";
}

const std::string start_page = "quorvex://App.Quorvex.invalid/index.html";

class PageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics(); }

    std::string current_uri() { return launcher.window_facts().value("uri", ""); }

    // Asks the view to load `uri` and waits until the load has finished (or was refused).
    // Asks the view to load `uri`; true once that load has finished. A refused navigation reports
    // nothing, so `limit` is how long to give it.
    bool load(const std::string& uri, std::chrono::milliseconds limit = 20s) {
        const std::size_t seen = launcher.event_count();
        launcher.request({{"op", "load"}, {"uri", uri}});
        return launcher
            .wait_event([&](const nlohmann::json& event) { return event.value("event", "") == "loaded"; },
                        limit, seen)
            .has_value();
    }

    XServer server{false};
    LauncherHome home;
    Launcher launcher{server, home};
};

TEST_F(PageTest, BridgeResolvesWithTheValueAndRejectsWithThePlainText) {
    EXPECT_EQ(launcher.eval(call_script("'progress'", "{unrelated: 1}")),
              (nlohmann::json{{"resolved", nullptr}}));

    const nlohmann::json missing = launcher.eval(call_script("'overview'", "{}"));
    EXPECT_EQ(missing.value("type", ""), "string") << missing;
    EXPECT_EQ(missing.value("rejected", ""), invalid_argument_text("refresh", "overview", "Der Wert fehlt."));

    // Names the program does not grant are refused before the dispatcher, with the framework's text.
    for (const char* name : {"Overview", "overview ", "plugin:window|close", ""}) {
        const nlohmann::json refused = launcher.eval(call_script(nlohmann::json(name).dump(), "{}"));
        EXPECT_EQ(refused.value("rejected", ""), command_not_allowed_text(name)) << refused;
        EXPECT_EQ(refused.value("type", ""), "string");
    }
    // Many calls at once: each is answered once, with its own answer.
    const nlohmann::json many = launcher.eval(
        "const calls = []; for (let i = 0; i < 50; i++) calls.push(window.__QUORVEX_INTERNALS__.invoke("
        "i % 2 ? 'progress' : 'nothing').then(v => 'r' + JSON.stringify(v), e => 'e' + e));"
        "return await Promise.all(calls);");
    ASSERT_EQ(many.size(), 50u) << many;
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i], i % 2 ? "rnull" : std::string("e").append(command_not_allowed_text("nothing")))
            << i;
    }
}

TEST_F(PageTest, ThePolicyBlocksInlineScriptAndStyleButNotTheOwnFiles) {
    const nlohmann::json facts = launcher.eval(
        "const color = (id) => getComputedStyle(document.getElementById(id)).color;"
        "return {inline: window.inlineScriptRan === true, own: window.fixtureScriptRan === true,"
        " element: color('styled'), attribute: color('attributed'), sheet: color('sheet'),"
        " evaluated: (() => { try { return eval('1 + 1'); } catch (e) { return 'blocked'; } })()};");
    EXPECT_EQ(facts["inline"], false) << facts;
    EXPECT_EQ(facts["own"], true) << facts;
    EXPECT_NE(facts["element"], "rgb(255, 0, 0)") << facts;
    EXPECT_NE(facts["attribute"], "rgb(0, 0, 255)") << facts;
    EXPECT_EQ(facts["sheet"], "rgb(0, 128, 0)") << facts;
    EXPECT_EQ(facts["evaluated"], "blocked") << facts;
    // No connection leaves the page: not to the network, not to its own origin.
    const nlohmann::json fetched = launcher.eval(
        "const attempt = async (url) => { try { await fetch(url); return 'loaded'; } catch (e) { return "
        "'blocked'; } };"
        "return [await attempt('https://127.0.0.1:9/'), await attempt('/index.html')];");
    EXPECT_EQ(fetched, (nlohmann::json{"blocked", "blocked"}));
}

TEST_F(PageTest, OnlyExactTablePathsAreServed) {
    for (const std::string path : {"/nothing.html", "/%2e%2e/%2e%2e/etc/hostname", "/..%2f..%2fetc/hostname",
                                   "/INDEX.HTML", "/index.html/", "/style.css%00.html"}) {
        ASSERT_TRUE(load("quorvex://App.Quorvex.invalid" + path)) << path;
        EXPECT_EQ(launcher.eval("return document.body ? document.body.textContent : '';"), "Not Found")
            << path;
        // The refusal runs under the policy too.
        EXPECT_EQ(launcher.eval("try { return eval('1 + 1'); } catch (e) { return 'blocked'; }"), "blocked")
            << path;
    }
    ASSERT_TRUE(load("quorvex://App.Quorvex.invalid/other.html"));
    EXPECT_EQ(launcher.eval("return document.title;"), "Other");
}

TEST_F(PageTest, APageOfAnotherOriginCannotCallCommands) {
    // The same host with a port passes the navigation filter, but it is not the application's origin.
    ASSERT_TRUE(load("quorvex://App.Quorvex.invalid:4711/other.html"));
    ASSERT_EQ(current_uri(), "quorvex://App.Quorvex.invalid:4711/other.html");
    const nlohmann::json refused = launcher.eval(call_script("'progress'", "{}"));
    EXPECT_EQ(refused.value("rejected", ""), command_not_allowed_text("progress")) << refused;

    ASSERT_TRUE(load(start_page));
    EXPECT_EQ(launcher.eval(call_script("'progress'", "{}")), (nlohmann::json{{"resolved", nullptr}}));
}

TEST_F(PageTest, NavigationAwayFromTheAssetHostIsRefused) {
    for (const std::string uri : {"https://example.com/", "about:blank", "file:///etc/hostname",
                                  "http://App.Quorvex.invalid/index.html",
                                  "quorvex://app.quorvex.invalid/index.html", "data:text/html,<p>x</p>"}) {
        EXPECT_FALSE(load(uri, 1s)) << uri;
        EXPECT_EQ(current_uri(), start_page) << uri;
    }
    // From the page itself: links, location changes and new windows.
    launcher.eval("location.href = 'https://example.com/'; return null;");
    EXPECT_EQ(launcher.eval("return window.open('https://example.com/') === null;"), true);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(current_uri(), start_page);
    EXPECT_EQ(launcher.eval(call_script("'progress'", "{}")), (nlohmann::json{{"resolved", nullptr}}));
}

}  // namespace
}  // namespace quorvex::test
