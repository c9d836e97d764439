#include "repository/redirect_location.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

struct Case {
    std::string reference;
    std::string resolved;
};

// The examples of RFC 3986 section 5.4, normal and abnormal, against its base address.
TEST(ResolveReference, FollowsTheRulesOfRfc3986) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<Case> cases = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(resolve_reference(base, entry.reference), entry.resolved) << entry.reference;
    }
}

TEST(ResolveReference, RedirectsOfTheUpdateServer) {
    const std::string base = "https://localhost:8443/files/app/1.0.0/setup.exe";
    const std::vector<Case> cases = {
        {"next.exe", "https://localhost:8443/files/app/1.0.0/next.exe"},
        {"./next.exe", "https://localhost:8443/files/app/1.0.0/next.exe"},
        {"../2.0.0/setup.exe", "https://localhost:8443/files/app/2.0.0/setup.exe"},
        {"/stable.json", "https://localhost:8443/stable.json"},
        {"//mirror.invalid/setup.exe", "https://mirror.invalid/setup.exe"},
        {"http://localhost:8443/setup.exe", "http://localhost:8443/setup.exe"},
        {"https://other.invalid/a/../b", "https://other.invalid/b"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(resolve_reference(base, entry.reference), entry.resolved) << entry.reference;
    }
    EXPECT_EQ(resolve_reference("https://localhost:8443", "stable.json"),
              "https://localhost:8443/stable.json");
    EXPECT_EQ(resolve_reference("https://localhost:8443/stable.json?x=1", "beta.json"),
              "https://localhost:8443/beta.json");
}

TEST(EncodeAddress, EncodesTheUtf8BytesOfWhatAnAddressCannotHold) {
    const std::vector<Case> cases = {
        {"https://h/files/ä b.exe", "https://h/files/%c3%a4%20b.exe"},
        {"https://h/a?x=ü y", "https://h/a?x=%c3%bc%20y"},
        {std::string("/\t\x7F\x01", 4) + "\xFF", "/%09%7f%01%ff"},
        // Everything an address holds as it is stays, "%" of an encoded byte included.
        {"https://u@h:1/a-b_c.~!$&'()*+,;=:@/%C3%A4?q=/?#f",
         "https://u@h:1/a-b_c.~!$&'()*+,;=:@/%C3%A4?q=/?#f"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(encode_address(entry.reference), entry.resolved) << entry.reference;
    }
}

TEST(WithoutFragment, EndsAtTheFirstHash) {
    EXPECT_EQ(without_fragment("https://h/first.json#mine"), "https://h/first.json");
    EXPECT_EQ(without_fragment("https://h/a?q=1#x#y"), "https://h/a?q=1");
    EXPECT_EQ(without_fragment("https://h/a?q=1"), "https://h/a?q=1");
    EXPECT_EQ(without_fragment("#"), "");
}

}  // namespace
}  // namespace quorvex
