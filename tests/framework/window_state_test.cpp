#include "framework/window_state.hpp"

#include <gtest/gtest.h>

namespace quorvex::framework {
namespace {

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
