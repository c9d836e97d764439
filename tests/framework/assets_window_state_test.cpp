#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/asset_protocol.hpp"
#include "framework/assets.hpp"
#include "framework/window_state.hpp"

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
    const std::string host = "quorvex://App.Quorvex.invalid";
    struct Case {
        std::string uri;
        std::string path;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {host + "/index.html", "/index.html", 200, "<!doctype html>"},
        {host + "/nothing.html", "/nothing.html", 404, "Not Found"},
        {"quorvex://Other.Quorvex.invalid/index.html", "/index.html", 404, "Not Found"},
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

TEST(WindowStateFile, WritesAllTenKeysInOrderAndReadsThemBack) {
    const WindowStates states{{"main", {1200, 900, -10, 20, 5, 6, true, true, true, false}}};
    const std::string text = write_window_states(states);
    EXPECT_EQ(text,
              R"({"main":{"width":1200,"height":900,"x":-10,"y":20,"prev_x":5,"prev_y":6,"maximized":true,)"
              R"("visible":true,"decorated":true,"fullscreen":false}})");
    const auto read = parse_window_states(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("main").width, 1200u);
    EXPECT_EQ(read->at("main").x, -10);
    EXPECT_TRUE(read->at("main").maximized);
}

TEST(WindowStateFile, MalformedFilesAreRefusedWhole) {
    const std::string good = R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,)"
                             R"("visible":true,"decorated":true,"fullscreen":false)";
    EXPECT_TRUE(parse_window_states("{}"));
    EXPECT_TRUE(parse_window_states("{\"main\":{" + good + "}}"));
    for (
        const std::string& text : std::vector<std::string>{
            "",
            "not json",
            "[]",
            "{\"main\":1}",
            "{\"main\":{\"width\":1}}",
            "{\"main\":{" + good + "},\"other\":{}}",
            R"({"main":{"width":-1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
            R"({"main":{"width":1,"height":2,"x":3000000000,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
            R"({"main":{"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":"yes","visible":true,"decorated":true,"fullscreen":false}})",
            std::string(100000, '[') + std::string(100000, ']'),
        }) {
        EXPECT_FALSE(parse_window_states(text)) << text.substr(0, 80);
    }
}

TEST(WindowStateFile, OverlapDecidesWhetherAPositionIsOnAMonitor) {
    const Rectangle monitor{0, 0, 1920, 1080};
    EXPECT_TRUE(rectangles_overlap({100, 100, 800, 600}, monitor));
    EXPECT_TRUE(rectangles_overlap({-700, -500, 800, 600}, monitor));
    EXPECT_FALSE(rectangles_overlap({5000, 100, 800, 600}, monitor));
    EXPECT_FALSE(rectangles_overlap({-800, 0, 800, 600}, monitor));
}

}  // namespace
}  // namespace quorvex::framework
