#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one strict JSON reading layer that every record reader of the launcher uses. It reads a JSON
// text (RFC 8259) that is held whole in memory, token by token, and never builds a tree: records are
// read straight into their structs, and values nobody asked for are skipped without recursion, so
// any input ends in a record or a failure in time and memory bounded by its length.
//
// Every method returns false (or Step::fault) on the first fault; from then on the reader stays
// failed and every further call fails too. The reason of a fault is not kept: no caller shows it.
namespace quorvex::json {

class StrictReader {
public:
    enum class Kind { object, array, string, number, boolean, null, invalid };
    enum class Step { item, end, fault };

    explicit StrictReader(std::string_view text) : m_text(text) {}

    // The kind of the next value, after skipping white space. Consumes nothing.
    Kind peek();

    // A JSON string, unescaped and checked (UTF-8, escapes, surrogate pairs, no raw control characters).
    bool read_string(std::string& out);
    // A JSON number written as an unsigned integer (digits only) whose value is at most `max`.
    bool read_unsigned(std::uint64_t max, std::uint64_t& out);
    bool read_null();
    // Any well-formed JSON value, of any depth.
    bool skip_value();

    // Objects: begin_object(), then next_member() until it gives Step::end. After Step::item the
    // reader stands at the member's value, which the caller must read or skip.
    bool begin_object();
    Step next_member(std::string& key);
    // Arrays: begin_array(), then next_element() until it gives Step::end.
    bool begin_array();
    Step next_element();

    // Only white space may follow the top-level value.
    bool finish();

    bool failed() const { return m_failed; }

private:
    enum Container : std::uint8_t { object_empty, object_filled, array_empty, array_filled };

    bool fail();
    void skip_white_space();
    bool open_container(char bracket, Container container);
    // Reads the ',' or the closing bracket that may follow inside the innermost container.
    Step next_item(char closing);
    bool parse_string(std::string* out);
    bool parse_escape(std::string* out);
    bool parse_number();
    bool parse_literal(std::string_view word);

    std::string_view m_text;
    std::size_t m_position = 0;
    bool m_failed = false;
    // The open containers, innermost last; bounded by the input's length, never by recursion.
    std::vector<Container> m_containers;
};

// Reads one record in object form or in array form, whichever the input holds.
//
// `read_field(i)` reads field i at the reader's position and returns false on a fault. In object
// form keys are matched byte for byte against `fields`, unknown keys are skipped with their values,
// and a known key that occurs twice is a fault. In array form the elements are fields 0, 1, ... in
// order; fewer than `min_array_length` or more than fields.size() elements are a fault.
//
// Result: the set of fields read (bit i for field i), or nothing on a fault. Whether a missing
// field is a fault or takes a default is the caller's decision.
template <class ReadField>
std::optional<std::uint32_t> read_record(StrictReader& reader, std::span<const std::string_view> fields,
                                         std::size_t min_array_length, ReadField&& read_field) {
    std::uint32_t present = 0;
    switch (reader.peek()) {
        case StrictReader::Kind::object: {
            if (!reader.begin_object()) return std::nullopt;
            std::string key;
            for (;;) {
                const auto step = reader.next_member(key);
                if (step == StrictReader::Step::end) return present;
                if (step == StrictReader::Step::fault) return std::nullopt;
                std::size_t index = 0;
                while (index < fields.size() && fields[index] != key) ++index;
                if (index == fields.size()) {
                    if (!reader.skip_value()) return std::nullopt;
                    continue;
                }
                const std::uint32_t bit = std::uint32_t{1} << index;
                if ((present & bit) != 0 || !read_field(index)) return std::nullopt;
                present |= bit;
            }
        }
        case StrictReader::Kind::array: {
            if (!reader.begin_array()) return std::nullopt;
            for (std::size_t index = 0;; ++index) {
                const auto step = reader.next_element();
                if (step == StrictReader::Step::fault) return std::nullopt;
                if (step == StrictReader::Step::end) {
                    if (index < min_array_length) return std::nullopt;
                    return present;
                }
                if (index >= fields.size() || !read_field(index)) return std::nullopt;
                present |= std::uint32_t{1} << index;
            }
        }
        default:
            return std::nullopt;
    }
}

// All fields of a record with `count` fields.
constexpr std::uint32_t all_fields(std::size_t count) {
    return (std::uint32_t{1} << count) - 1;
}

// A record whose every field is required, except those in `optional_fields`; in array form all of
// them stand in their places.
template <std::size_t N, class ReadField>
bool read_whole_record(StrictReader& reader, const std::array<std::string_view, N>& fields,
                       std::uint32_t optional_fields, ReadField&& read_field) {
    const auto present = read_record(reader, fields, N, read_field);
    return present && (*present | optional_fields) == all_fields(N);
}

inline bool read_u32(StrictReader& reader, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!reader.read_unsigned(0xFFFF'FFFFu, value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

inline bool read_u64(StrictReader& reader, std::uint64_t& out) {
    return reader.read_unsigned(0xFFFF'FFFF'FFFF'FFFFu, out);
}

// A text or null.
inline bool read_optional_string(StrictReader& reader, std::optional<std::string>& out) {
    if (reader.peek() == StrictReader::Kind::null) {
        out.reset();
        return reader.read_null();
    }
    out.emplace();
    return reader.read_string(*out);
}

}  // namespace quorvex::json
