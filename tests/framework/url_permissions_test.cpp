#include <gtest/gtest.h>

#include <cctype>

#include "framework/application.hpp"
#include "framework/permissions.hpp"
#include "framework/url.hpp"

namespace quorvex::framework {
namespace {

TEST(ParseUrl, SplitsSchemeHostAndPort) {
    struct Case {
        std::string url;
        std::string scheme;
        std::string host;
        std::optional<std::string> port;
    };
    const std::vector<Case> cases = {
        {"quorvex://App.Quorvex.invalid/index.html", "quorvex", "App.Quorvex.invalid", std::nullopt},
        {"quorvex://App.Quorvex.invalid:8080/x?y#z", "quorvex", "App.Quorvex.invalid", "8080"},
        {"https://user:secret@example.com:443/", "https", "example.com", "443"},
        {"http://[::1]:8000/", "http", "[::1]", "8000"},
        {"about:blank", "about", "", std::nullopt},
        {"file:///etc/passwd", "file", "", std::nullopt},
        {"data:text/html,<p>", "data", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_url(c.url);
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
    }
    EXPECT_FALSE(parse_url("no scheme here"));
    EXPECT_FALSE(parse_url(""));
}

// The own origin's parts, as each engine has them, and near misses of them.
const std::string scheme(asset_scheme);
const std::string host(asset_host);
const std::string other_scheme = "http";

// The host with every letter's case turned: the same name to a resolver, another host to the rules.
std::string host_in_another_case() {
    std::string turned = host;
    for (char& c : turned) {
        c = std::isupper(static_cast<unsigned char>(c))
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return turned;
}

TEST(AssetOrigin, TheEnginesOwnHost) {
#if defined(_WIN32)
    EXPECT_EQ(asset_scheme, "https");
    EXPECT_EQ(asset_host, "app.quorvex.invalid");
#else
    EXPECT_EQ(asset_scheme, "quorvex");
    EXPECT_EQ(asset_host, "App.Quorvex.invalid");
#endif
    EXPECT_EQ(asset_url("index.html"), scheme + "://" + host + "/index.html");
}

TEST(AssetHost, OnlyTheOwnHostIsAnswered) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {scheme + "://" + host + "/index.html", true},
        {scheme + "://" + host + ":4711/index.html", true},
        {scheme + "://" + host_in_another_case() + "/index.html", false},
        {scheme + "://Other.Quorvex.invalid/index.html", false},
        {scheme + "://" + host + ".example/index.html", false},
        {scheme + ":///index.html", false},
        {scheme + ":index.html", false},
        {other_scheme + "://" + host + "/index.html", false},
        {"", false},
    };
    for (const auto& [uri, answered] : cases) {
        EXPECT_EQ(names_asset_host(uri), answered) << uri;
    }
}

std::vector<Manifest> app_manifest() {
    Manifest manifest{"__app-acl__", {}};
    for (const char* command : {"overview", "progress"}) {
        std::string name = command;
        manifest.permissions.push_back({"allow-" + name, {name}, {}});
        manifest.permissions.push_back({"deny-" + name, {}, {name}});
    }
    return {manifest};
}

TEST(Permissions, GrantNeedsCommandWindowAndTheWholeOwnOrigin) {
    const GrantTable grants = resolve_grants(
        app_manifest(),
        {{"main-capability", {"main"}, {"__app-acl__:allow-overview", "__app-acl__:allow-missing"}}});
    const ParsedUrl own = own_origin();
    const auto page = [](std::string_view url) { return *parse_url(url); };
    const std::string local = scheme + "://" + host + "/index.html";
    struct Case {
        std::string label;
        std::string command;
        std::string window;
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"granted", "overview", "main", local, true},
        {"declared, not granted", "progress", "main", local, false},
        {"not declared", "Overview", "main", local, false},
        {"another window", "overview", "other", local, false},
        {"same host over another scheme", "overview", "main", other_scheme + "://" + host + "/index.html",
         false},
        {"same host, another port", "overview", "main", scheme + "://" + host + ":1/index.html", false},
        {"host in another case", "overview", "main", scheme + "://" + host_in_another_case() + "/index.html",
         false},
        {"another host", "overview", "main", scheme + "://example.com/index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_call_allowed(grants, c.command, c.window, page(c.url), own), c.allowed) << c.label;
    }
}

TEST(Permissions, ADeniedCommandStaysDenied) {
    const GrantTable grants = resolve_grants(
        app_manifest(), {{"c", {"main"}, {"__app-acl__:allow-overview", "__app-acl__:deny-overview"}}});
    EXPECT_FALSE(is_call_allowed(grants, "overview", "main", own_origin(), own_origin()));
}

}  // namespace
}  // namespace quorvex::framework
