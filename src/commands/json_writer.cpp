/*
 * Builds compact JSON text by hand. A writer appends values to one string and tracks only whether
 * the next value needs a comma, while a shared escaper turns arbitrary bytes into a quoted string
 * of valid UTF-8. Multi-byte characters are copied when the platform decoder accepts them, and
 * each rejected byte becomes U+FFFD, so one bad byte costs one replacement and decoding resumes at
 * the next byte. The same repair is offered alone as valid_utf8.
 */
#include "commands/json_writer.hpp"

#include "platform/text.hpp"

namespace quorvex {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Called only at a byte of 0x80 or above. It advances past a whole decoded character, or past a
// single byte when decoding fails, so the caller's loop always makes progress.
void append_valid_utf8(std::string& out, std::string_view text, std::size_t& position) {
    if (const auto character = platform::decode_utf8_at(text, position)) {
        out.append(text.substr(position, character->length));
        position += character->length;
    } else {
        platform::append_utf8(out, replacement_character);
        ++position;
    }
}

// ASCII bytes go through the switch; any byte at or above 0x80 goes to append_valid_utf8, which
// may consume several bytes.
void append_escaped(std::string& out, std::string_view text) {
    constexpr char hex_digits[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte >= 0x80) {
            append_valid_utf8(out, text, position);
            continue;
        }
        // Advanced before the switch, so every branch below consumes exactly this one byte.
        ++position;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex_digits[byte >> 4]);
                    out.push_back(hex_digits[byte & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
    }
    out.push_back('"');
}

}  // namespace

// Each value adds a comma when a sibling came before it, then marks that one now has.
void JsonWriter::before_value() {
    if (m_needs_comma) m_text.push_back(',');
    m_needs_comma = true;
}

void JsonWriter::begin_object() {
    before_value();
    m_text.push_back('{');
    // Reset so that the first member gets no comma.
    m_needs_comma = false;
}

void JsonWriter::end_object() {
    m_text.push_back('}');
    // The closed container counts as a value of its parent, so the next sibling gets a comma.
    // Trace: begin_object, key a, 1, key b, 2, end_object gives {"a":1,"b":2}.
    m_needs_comma = true;
}

void JsonWriter::begin_array() {
    before_value();
    m_text.push_back('[');
    m_needs_comma = false;
}

void JsonWriter::end_array() {
    m_text.push_back(']');
    m_needs_comma = true;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_escaped(m_text, name);
    m_text.push_back(':');
    // The value that follows belongs to this key.
    m_needs_comma = false;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_escaped(m_text, text);
}

// An absent string is written as null.
void JsonWriter::optional_string(const std::optional<std::string>& text) {
    if (text) {
        string(*text);
    } else {
        null();
    }
}

void JsonWriter::boolean(bool value) {
    before_value();
    m_text += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    m_text += std::to_string(value);
}

void JsonWriter::null() {
    before_value();
    m_text += "null";
}

// The same repair as inside strings, without quotes or escapes; ASCII bytes are copied one at a
// time.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            out.push_back(text[position++]);
        } else {
            append_valid_utf8(out, text, position);
        }
    }
    return out;
}

// A standalone string literal, written without the writer's comma bookkeeping.
std::string json_string(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

}  // namespace quorvex
