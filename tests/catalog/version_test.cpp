/*
 * Tests parse_version and the ordering of Version. A version is exactly three dot-separated
 * decimal parts of at most six digits each, with no leading zeros except a lone 0, and no signs,
 * spaces, prefixes, suffixes, full-width digits or embedded NUL; comparison goes part by part by
 * numeric value.
 */
#include "catalog/version.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ParseVersion, AcceptsThreePlainDecimalParts) {
    const struct {
        std::string_view text;
        Version expected;
    } cases[] = {
        {"0.0.0", {0, 0, 0}},
        {"1.2.3", {1, 2, 3}},
        {"10.20.30", {10, 20, 30}},
        {"1.0.0", {1, 0, 0}},
        {"999999.999999.999999", {999999, 999999, 999999}},
    };
    // Each accepted text must yield exactly its three numbers; 999999 is the largest part
    // accepted, 1000000 is refused.
    for (const auto& [text, expected] : cases) {
        const auto version = parse_version(text);
        ASSERT_TRUE(version) << text;
        EXPECT_EQ(*version, expected) << text;
    }
}

TEST(ParseVersion, RefusesEverythingElse) {
    const std::string_view cases[] = {
        "",       "1.2",         "1.2.3.4",     ".1.2.3", "1.2.3.", "1..2.3",
        "1.2.",   "1000000.0.0", "1.0.0000000", "01.2.3", "1.02.3", "1.2.03",
        " 1.2.3", "1.2.3 ",      "1.2.3\n",     "1. 2.3", "+1.2.3", "1.-2.3",
        "v1.2.3", "1.2.3-beta",  "1.2.3+42",    "１.2.3", "1.2.a",  std::string_view("1.2\0.3", 6),
    };
    // The text is printed in quotes so empty and whitespace-only cases show on failure.
    for (const auto text : cases) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

TEST(VersionOrder, ComparesNumbersPartByPart) {
    // 10 is greater than 9 numerically, though "1.10" sorts before "1.9" as text.
    EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.9"));
    EXPECT_GT(*parse_version("2.0.0"), *parse_version("1.999999.999999"));
    EXPECT_LT(*parse_version("1.2.3"), *parse_version("1.2.4"));
    EXPECT_EQ(*parse_version("1.2.3"), *parse_version("1.2.3"));
}

}  // namespace
}  // namespace quorvex
