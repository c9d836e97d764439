#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Writes one compact JSON value into a string in a single pass: no white space, keys in the order they are
// written, integers in decimal. Strings always come out as valid UTF-8 whatever bytes they held: a byte
// that does not belong to a well-formed UTF-8 character (a system text, a path inside an error) becomes
// U+FFFD. The caller writes a well-formed sequence; commas are placed by the writer.
class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void optional_string(const std::optional<std::string>& text);
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void null();

    const std::string& text() const { return m_text; }
    std::string take() { return std::move(m_text); }

private:
    void before_value();

    std::string m_text;
    // Whether the next value in the current container needs a comma before it.
    bool m_needs_comma = false;
};

// `text` as a JSON string literal with the same rules.
std::string json_string(std::string_view text);

// `text` with every byte that does not belong to a well-formed UTF-8 character replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace quorvex
