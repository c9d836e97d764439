/*
 * Converts the saved window-state JSON text to and from a map of records keyed by label, and tests
 * two rectangles for overlap. parse_window_states reads the top-level object and hands each member
 * to parse_record. parse_record takes every field through integer_field or boolean_field, and a
 * single missing or wrongly typed field rejects the whole file. write_window_states writes the
 * same ten keys for each record.
 */
#include "framework/window_state.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace quorvex::framework {

namespace {

// Accepts only JSON integers, then checks that the value fits Integer by way of whichever of the
// two stored forms it has. A width of 5000000000 is above the uint32 maximum and a width of -1 is
// below its minimum of 0, so both give nothing. A floating value such as 640.0 fails
// is_number_integer.
template <class Integer>
std::optional<Integer> integer_field(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned value is read as 64-bit unsigned, so a large one is compared as it stands and is
    // not first turned negative.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
            return std::nullopt;
        }
        return static_cast<Integer>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Integer>::max())) {
        return std::nullopt;
    }
    return static_cast<Integer>(value);
}

std::optional<bool> boolean_field(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

std::optional<WindowState> parse_record(const nlohmann::json& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto width = integer_field<std::uint32_t>(record, "width");
    const auto height = integer_field<std::uint32_t>(record, "height");
    const auto x = integer_field<std::int32_t>(record, "x");
    const auto y = integer_field<std::int32_t>(record, "y");
    const auto prev_x = integer_field<std::int32_t>(record, "prev_x");
    const auto prev_y = integer_field<std::int32_t>(record, "prev_y");
    const auto maximized = boolean_field(record, "maximized");
    const auto visible = boolean_field(record, "visible");
    const auto decorated = boolean_field(record, "decorated");
    const auto fullscreen = boolean_field(record, "fullscreen");
    // All ten fields are required. A record that lacks any one of them gives nothing, even when
    // the rest are valid, and no defaults are filled in.
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
        !fullscreen) {
        return std::nullopt;
    }
    return WindowState{*width,  *height,    *x,       *y,         *prev_x,
                       *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
    // The file holds two levels of objects; anything nested deeper is dropped while parsing, so a
    // damaged file cannot make the parser build a deep tree.
    const auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 2; };
    // With exceptions turned off, malformed text yields a discarded value. That value is not an
    // object, so the function returns nothing.
    const nlohmann::json document = nlohmann::json::parse(text, shallow, false);
    if (!document.is_object()) {
        return std::nullopt;
    }
    WindowStates states;
    for (const auto& [label, record] : document.items()) {
        const auto state = parse_record(record);
        // One bad record rejects the entire file, so a partial set is never returned.
        if (!state) {
            return std::nullopt;
        }
        states.emplace(label, *state);
    }
    return states;
}

std::string write_window_states(const WindowStates& states) {
    // ordered_json keeps each record's keys in the order they are inserted, while the labels come
    // out in the map's sorted order.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, state] : states) {
        document[label] = nlohmann::ordered_json{
            {"width", state.width},
            {"height", state.height},
            {"x", state.x},
            {"y", state.y},
            {"prev_x", state.prev_x},
            {"prev_y", state.prev_y},
            {"maximized", state.maximized},
            {"visible", state.visible},
            {"decorated", state.decorated},
            {"fullscreen", state.fullscreen},
        };
    }
    return document.dump();
}

// Strict comparisons mean that rectangles sharing only an edge do not overlap: x 0 with width 100
// against x 100 gives 100 < 100, which is false. The sums are 64-bit, so an int32 position plus a
// uint32 size cannot overflow.
bool rectangles_overlap(const Rectangle& left, const Rectangle& right) {
    return left.x < right.x + right.width && right.x < left.x + left.width &&
           left.y < right.y + right.height && right.y < left.y + left.height;
}

}  // namespace quorvex::framework
