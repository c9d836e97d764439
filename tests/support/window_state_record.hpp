#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvex::test {

// A ".window-state.json" that holds window "main" alone, as the window-state component writes it: every key,
// in its order, with the properties that are never restored at their usual values.
inline std::string window_state_record(int width, int height, int x, int y, bool maximized) {
    return nlohmann::json{{"main",
                           {{"width", width},
                            {"height", height},
                            {"x", x},
                            {"y", y},
                            {"prev_x", 0},
                            {"prev_y", 0},
                            {"maximized", maximized},
                            {"visible", true},
                            {"decorated", true},
                            {"fullscreen", false}}}}
        .dump();
}

}  // namespace quorvex::test
