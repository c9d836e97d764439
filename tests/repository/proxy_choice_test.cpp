#include "repository/proxy_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(ChooseProxy, TheEnvironmentComesFirstThenTheUsersInternetSettings) {
    struct Case {
        std::string host;
        ProxySources sources;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"updates.quorvex.de", {}, ""},
        {"updates.quorvex.de", {.environment_proxy = "http://proxy:3128"}, "http://proxy:3128"},
        {"updates.quorvex.de",
         {.environment_proxy = " http://proxy:3128 ", .user_proxy = "other:8080"},
         "http://proxy:3128"},
        // no_proxy names hosts and, with or without a leading dot, their subdomains; "*" names all.
        {"updates.quorvex.de",
         {.environment_proxy = "p:1", .environment_no_proxy = "example.org, quorvex.de"},
         ""},
        {"updates.quorvex.de", {.environment_proxy = "p:1", .environment_no_proxy = ".QUORVEX.DE"}, ""},
        {"updates.quorvex.de", {.environment_proxy = "p:1", .environment_no_proxy = "*"}, ""},
        {"updates.quorvex.de", {.environment_proxy = "p:1", .environment_no_proxy = "vex.de"}, "p:1"},
        {"notquorvex.de", {.environment_proxy = "p:1", .environment_no_proxy = "quorvex.de"}, "p:1"},
        // The environment's no_proxy says nothing about the user's own proxy.
        {"updates.quorvex.de", {.environment_no_proxy = "*", .user_proxy = "corp:8080"}, "corp:8080"},
        {"updates.quorvex.de", {.user_proxy = "http=a:1;https=b:2"}, "http=a:1;https=b:2"},
        {"updates.quorvex.de", {.user_proxy = "corp:8080", .user_bypass = "*.quorvex.de;<local>"}, ""},
        {"updates.quorvex.de",
         {.user_proxy = "corp:8080", .user_bypass = "*.example.org <local>"},
         "corp:8080"},
        {"intranet", {.user_proxy = "corp:8080", .user_bypass = "<local>"}, ""},
        {"UPDATES.quorvex.de", {.user_proxy = "corp:8080", .user_bypass = "updates.*.de"}, ""},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(choose_proxy(entry.host, entry.sources).server, entry.expected) << entry.host;
    }
}

TEST(ReadProxyAddress, TakesTheFormsCurlTakes) {
    struct Case {
        std::string text;
        std::optional<ProxyAddress> expected;
    };
    const std::vector<Case> cases = {
        {"proxy:3128", ProxyAddress{"http", "proxy", 3128, "", ""}},
        {"http://proxy:3128/", ProxyAddress{"http", "proxy", 3128, "", ""}},
        {" HTTP://Proxy.Example:3128/path?x#y ", ProxyAddress{"http", "Proxy.Example", 3128, "", ""}},
        // No port: curl's default for the scheme.
        {"http://proxy", ProxyAddress{"http", "proxy", 1080, "", ""}},
        {"http://proxy:", ProxyAddress{"http", "proxy", 1080, "", ""}},
        {"https://proxy/", ProxyAddress{"https", "proxy", 443, "", ""}},
        {"socks5h://proxy", ProxyAddress{"socks5h", "proxy", 1080, "", ""}},
        {"http://[::1]:8080/", ProxyAddress{"http", "[::1]", 8080, "", ""}},
        {"[fe80::1]", ProxyAddress{"http", "[fe80::1]", 1080, "", ""}},
        // Credentials, percent-decoded; the last '@' ends them, the first ':' ends the user name.
        {"http://jürgen:geh%3Aeim@proxy:8080", ProxyAddress{"http", "proxy", 8080, "jürgen", "geh:eim"}},
        {"http://a@b:c@d@proxy:1", ProxyAddress{"http", "proxy", 1, "a@b", "c@d"}},
        {"http://user@proxy:1", ProxyAddress{"http", "proxy", 1, "user", ""}},
        {"http://%41%zz%4:x@proxy:1", ProxyAddress{"http", "proxy", 1, "A%zz%4", "x"}},
        // One or three slashes after the scheme are typos that curl reads as two.
        {"http:/proxy:3128", ProxyAddress{"http", "proxy", 3128, "", ""}},
        {"HTTP:/user:pw@proxy:3128/", ProxyAddress{"http", "proxy", 3128, "user", "pw"}},
        {"http:/jürgen:Straße-42@proxy", ProxyAddress{"http", "proxy", 1080, "jürgen", "Straße-42"}},
        {"http:///proxy:3128", ProxyAddress{"http", "proxy", 3128, "", ""}},
        {"http:/[::1]:3128", ProxyAddress{"http", "[::1]", 3128, "", ""}},
        {"http:/proxy:", ProxyAddress{"http", "proxy", 1080, "", ""}},
        {"socks5:/proxy", ProxyAddress{"socks5", "proxy", 1080, "", ""}},
        // Without a slash after the colon there is no scheme: here the user "http".
        {"http:user:pw@proxy:1", ProxyAddress{"http", "proxy", 1, "http", "user:pw"}},
        // No address.
        {"http:////proxy:3128", std::nullopt},
        {"http:/", std::nullopt},
        {"http:/:3128", std::nullopt},
        // Without a slash after the colon there is no scheme: the host "http" with a port that is none.
        {"http:proxy:3128", std::nullopt},
        {"http:\\proxy:3128", std::nullopt},
        {"http:", std::nullopt},
        {"proxy:", std::nullopt},
        {"[::1]:", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"http://user:pw@:3128", std::nullopt},
        {"proxy:0", std::nullopt},
        {"proxy:65536", std::nullopt},
        {"proxy:31x", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        // A "://" inside the credentials makes no scheme of them.
        {"user:se/cr://et@proxy:1", std::nullopt},
    };
    for (const Case& entry : cases) {
        const auto address = read_proxy_address(entry.text);
        ASSERT_EQ(address.has_value(), entry.expected.has_value()) << entry.text;
        if (!address) continue;
        EXPECT_EQ(address->scheme, entry.expected->scheme) << entry.text;
        EXPECT_EQ(address->host, entry.expected->host) << entry.text;
        EXPECT_EQ(address->port, entry.expected->port) << entry.text;
        EXPECT_EQ(address->user, entry.expected->user) << entry.text;
        EXPECT_EQ(address->password, entry.expected->password) << entry.text;
    }
}

TEST(ChooseProxy, SaysWhetherTheProxyIsTheEnvironmentsAddress) {
    EXPECT_TRUE(choose_proxy("h", {.environment_proxy = "p:1", .user_proxy = "u:2"}).from_environment);
    EXPECT_FALSE(choose_proxy("h", {.user_proxy = "http=u:2"}).from_environment);
}

}  // namespace
}  // namespace quorvex
