#include "framework/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/asset_origin.hpp"
#include "framework/asset_protocol.hpp"

namespace quorvex::framework {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

TEST(Assets, ExactPathsOnlyAndCheckedSizes) {
    const auto page = compress("<!doctype html>");
    const auto script = compress("console.log(1)");
    const Asset table[] = {{"/app.js", script, 14}, {"/index.html", page, 15}};
    for (const char* path : {"/index.html", "/app.js"}) {
        ASSERT_NE(find_asset(table, path), nullptr) << path;
    }
    for (const char* path :
         {"index.html", "/index.html/", "/../index.html", "/./app.js", "//app.js", "/APP.JS", ""}) {
        EXPECT_EQ(find_asset(table, path), nullptr) << path;
    }
    EXPECT_EQ(decode_asset(table[1]).value(), "<!doctype html>");
    const Asset wrong_size{"/index.html", page, 16};
    EXPECT_FALSE(decode_asset(wrong_size));
    const std::uint8_t garbage[] = {1, 2, 3};
    EXPECT_FALSE(decode_asset(Asset{"/x", garbage, 3}));
}

TEST(Assets, ContentTypes) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/app.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/style.css"), "text/css");
    EXPECT_EQ(content_type_for("/fonts/inter-latin-wght-normal.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/fonts/OFL-Inter.txt"), "text/plain");
    EXPECT_EQ(content_type_for("/unknown"), "application/octet-stream");
}

// A page that the protocol answers runs under the policy whatever the answer is: a "Not Found" or a
// failure page without it could run what the policy forbids.
TEST(AssetProtocol, EveryAnswerCarriesThePolicy) {
    const auto page = compress("<!doctype html>");
    const std::uint8_t garbage[] = {1, 2, 3};
    const Asset table[] = {{"/damaged.html", garbage, 3}, {"/index.html", page, 15}};
    const std::string policy = "default-src 'self'; script-src 'self'";
    const std::string host = std::string(asset_scheme) + "://" + std::string(asset_host);
    struct Case {
        std::string uri;
        std::string path;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {host + "/index.html", "/index.html", 200, "<!doctype html>"},
        {host + "/nothing.html", "/nothing.html", 404, "Not Found"},
        {std::string(asset_scheme) + "://other.quorvex.invalid/index.html", "/index.html", 404, "Not Found"},
        {"", "", 404, "Not Found"},
        {host + "/damaged.html", "/damaged.html", 500, "the embedded file /damaged.html is damaged"},
    };
    for (const Case& c : cases) {
        const AssetAnswer answer = answer_asset_request(c.uri, c.path, table, policy);
        EXPECT_EQ(answer.status, c.status) << c.uri;
        EXPECT_EQ(answer.body, c.body) << c.uri;
        EXPECT_EQ(answer.content_security_policy, policy) << c.uri;
    }
}

}  // namespace
}  // namespace quorvex::framework
