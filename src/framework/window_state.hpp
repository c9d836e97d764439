#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The saved geometry of the application's windows, kept in a JSON file between runs.
namespace quorvex::framework {

// The properties a program can ask the window-state component to keep, as bits.
enum WindowStateFlag : unsigned {
    window_state_size = 1,
    window_state_position = 2,
    window_state_maximized = 4,
    window_state_visible = 8,
    window_state_decorations = 16,
    window_state_fullscreen = 32,
};

// One window's record, fields in the file's key order. Sizes and positions in logical pixels;
// position and size are those of the window when not maximised.
struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;  // by window label

// The file's records, or nothing when the text is not such a file (every record needs all ten keys
// with values of their kind and range).
std::optional<WindowStates> parse_window_states(std::string_view text);

// The file's text: one object keyed by label, each record with all ten keys in order.
std::string write_window_states(const WindowStates& states);

struct Rectangle {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// True when the two rectangles share some area. A saved position is applied only when the window
// would overlap a monitor; otherwise it would open out of sight.
bool rectangles_overlap(const Rectangle& left, const Rectangle& right);

}  // namespace quorvex::framework
