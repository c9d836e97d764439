#include "repository/proxy_choice.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvex
