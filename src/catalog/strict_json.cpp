/*
 * Implements StrictReader, a cursor that reads one JSON text in place without building a tree. Its
 * state is the position, a sticky failure flag and a stack of open containers. Each container is
 * marked empty or filled, so a comma is demanded between items and refused before the first one.
 * Callers peek to choose, then read a value with read_string, read_unsigned, read_null or
 * skip_value. They walk containers with begin_object/next_member or begin_array/next_element, and
 * call finish at the end. After any fault, peek reports invalid and every read fails.
 */
#include "catalog/strict_json.hpp"

#include <cstring>

#include "platform/text.hpp"

namespace quorvex::json {

namespace {

// JSON white space is exactly these four bytes; any other space between tokens is a fault.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Bytes are read as unsigned so UTF-8 lead bytes compare at or above 0x80 instead of negative.
unsigned char byte_at(std::string_view text, std::size_t position) {
    return static_cast<unsigned char>(text[position]);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Sets the flag and returns false, so callers can write return fail(); the flag is never cleared.
bool StrictReader::fail() {
    m_failed = true;
    return false;
}

void StrictReader::skip_white_space() {
    while (m_position < m_text.size() && is_white_space(m_text[m_position])) ++m_position;
}

// Classifies by the first byte only; the reading method then checks the rest. At end of input or
// after a failure it gives invalid, which every caller treats as a fault.
StrictReader::Kind StrictReader::peek() {
    if (m_failed) return Kind::invalid;
    skip_white_space();
    if (m_position >= m_text.size()) return Kind::invalid;
    const char c = m_text[m_position];
    switch (c) {
        case '{':
            return Kind::object;
        case '[':
            return Kind::array;
        case '"':
            return Kind::string;
        case 't':
        case 'f':
            return Kind::boolean;
        case 'n':
            return Kind::null;
        default:
            return c == '-' || is_digit(c) ? Kind::number : Kind::invalid;
    }
}

// out is cleared first, so after a fault it never keeps its earlier value, only a part read before
// the fault.
bool StrictReader::read_string(std::string& out) {
    out.clear();
    if (peek() != Kind::string) return fail();
    return parse_string(&out);
}

// With out null the string is only checked and passed over, as skip_value needs. Each turn of the
// loop copies a run of plain ASCII, then handles one quote, backslash or non-ASCII byte.
bool StrictReader::parse_string(std::string* out) {
    ++m_position;  // the opening quotation mark
    for (;;) {
        // Copy runs of plain ASCII at once; they are by far the most common content.
        const std::size_t run_start = m_position;
        while (m_position < m_text.size()) {
            const unsigned char c = byte_at(m_text, m_position);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++m_position;
        }
        if (out != nullptr) out->append(m_text.data() + run_start, m_position - run_start);
        if (m_position >= m_text.size()) return fail();
        const unsigned char c = byte_at(m_text, m_position);
        if (c == '"') {
            ++m_position;
            return true;
        }
        if (c == '\\') {
            if (!parse_escape(out)) return fail();
            continue;
        }
        if (c < 0x20) return fail();
        // A byte at or above 0x80 must start one whole UTF-8 character, which is copied unchanged.
        const auto character = platform::decode_utf8_at(m_text, m_position);
        if (!character) return fail();
        const std::size_t length = character->length;
        if (out != nullptr) out->append(m_text.data() + m_position, length);
        m_position += length;
    }
}

bool StrictReader::parse_escape(std::string* out) {
    // Reads exactly four hex digits of either case; the size test first keeps the loop inside the
    // text.
    auto read_hex4 = [this](std::uint32_t& value) {
        if (m_text.size() - m_position < 4) return false;
        value = 0;
        for (int index = 0; index < 4; ++index) {
            const int digit = hex_value(m_text[m_position++]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    };
    ++m_position;  // the reverse solidus
    if (m_position >= m_text.size()) return false;
    const char kind = m_text[m_position++];
    char simple = 0;
    switch (kind) {
        case '"':
            simple = '"';
            break;
        case '\\':
            simple = '\\';
            break;
        case '/':
            simple = '/';
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default:
            return false;
    }
    if (simple != 0) {
        if (out != nullptr) out->push_back(simple);
        return true;
    }
    std::uint32_t code_point = 0;
    if (!read_hex4(code_point)) return false;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;  // a low surrogate without its high one
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        std::uint32_t low = 0;
        if (m_text.size() - m_position < 2 || m_text[m_position] != '\\' || m_text[m_position + 1] != 'u') {
            return false;
        }
        m_position += 2;
        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) platform::append_utf8(*out, code_point);
    return true;
}

// A leading '-' passes peek but fails the first-digit test. The overflow test keeps value * 10 +
// digit at or below max. With max 4294967295 and value 429496729, digit 5 gives 4294967295 and
// passes, but digit 6 fails, since (4294967295 - 6) / 10 is 429496728.
bool StrictReader::read_unsigned(std::uint64_t max, std::uint64_t& out) {
    if (peek() != Kind::number || !is_digit(m_text[m_position])) return fail();
    const std::size_t start = m_position;
    std::uint64_t value = 0;
    while (m_position < m_text.size() && is_digit(m_text[m_position])) {
        const auto digit = static_cast<std::uint64_t>(m_text[m_position] - '0');
        if (value > (max - digit) / 10) return fail();
        value = value * 10 + digit;
        ++m_position;
    }
    // A leading zero is allowed only for 0 itself: "0" passes, "01" fails.
    if (m_text[start] == '0' && m_position - start > 1) return fail();
    // A fraction or an exponent makes it no integer, even when its value is whole.
    if (m_position < m_text.size()) {
        const char next = m_text[m_position];
        if (next == '.' || next == 'e' || next == 'E') return fail();
    }
    out = value;
    return true;
}

// Checks the JSON number grammar (sign, integer without leading zeros, optional fraction and
// exponent) without computing a value; only skip_value uses it.
bool StrictReader::parse_number() {
    if (m_text[m_position] == '-') ++m_position;
    auto digits = [this] {
        const std::size_t start = m_position;
        while (m_position < m_text.size() && is_digit(m_text[m_position])) ++m_position;
        return m_position - start;
    };
    const std::size_t integer_start = m_position;
    const std::size_t integer_digits = digits();
    if (integer_digits == 0 || (integer_digits > 1 && m_text[integer_start] == '0')) return fail();
    if (m_position < m_text.size() && m_text[m_position] == '.') {
        ++m_position;
        if (digits() == 0) return fail();
    }
    if (m_position < m_text.size() && (m_text[m_position] == 'e' || m_text[m_position] == 'E')) {
        ++m_position;
        if (m_position < m_text.size() && (m_text[m_position] == '+' || m_text[m_position] == '-'))
            ++m_position;
        if (digits() == 0) return fail();
    }
    return true;
}

bool StrictReader::parse_literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal.
    if (m_text.substr(m_position, word.size()) != word) return fail();
    m_position += word.size();
    return true;
}

bool StrictReader::read_null() {
    if (peek() != Kind::null) return fail();
    return parse_literal("null");
}

bool StrictReader::open_container(char bracket, Container container) {
    if (m_failed) return false;
    skip_white_space();
    if (m_position >= m_text.size() || m_text[m_position] != bracket) return fail();
    ++m_position;
    m_containers.push_back(container);
    return true;
}

bool StrictReader::begin_object() {
    return open_container('{', object_empty);
}
bool StrictReader::begin_array() {
    return open_container('[', array_empty);
}

// A closing bracket ends the container at any point, and a filled container needs a comma before
// its next item. For "[1,]" the comma gives Step::item, then the caller's read at ']' fails.
StrictReader::Step StrictReader::next_item(char closing) {
    if (m_failed || m_containers.empty()) {
        fail();
        return Step::fault;
    }
    Container& container = m_containers.back();
    const bool filled = container == object_filled || container == array_filled;
    skip_white_space();
    if (m_position >= m_text.size()) {
        fail();
        return Step::fault;
    }
    if (m_text[m_position] == closing) {
        ++m_position;
        m_containers.pop_back();
        return Step::end;
    }
    if (filled) {
        // After a comma a value must follow: a trailing comma is a fault.
        if (m_text[m_position] != ',') {
            fail();
            return Step::fault;
        }
        ++m_position;
    } else {
        container = container == object_empty ? object_filled : array_filled;
    }
    return Step::item;
}

// Runs only when the innermost container is an object; on Step::item the key and ':' are consumed
// and the reader stands at the value.
StrictReader::Step StrictReader::next_member(std::string& key) {
    if (m_containers.empty() ||
        (m_containers.back() != object_empty && m_containers.back() != object_filled)) {
        fail();
        return Step::fault;
    }
    const Step step = next_item('}');
    if (step != Step::item) return step;
    if (!read_string(key)) return Step::fault;
    skip_white_space();
    if (m_position >= m_text.size() || m_text[m_position] != ':') {
        fail();
        return Step::fault;
    }
    ++m_position;
    return Step::item;
}

StrictReader::Step StrictReader::next_element() {
    if (m_containers.empty() || (m_containers.back() != array_empty && m_containers.back() != array_filled)) {
        fail();
        return Step::fault;
    }
    return next_item(']');
}

// Walks nested values with the container stack instead of recursion until the depth is back at
// base. For [1,[2]] it opens the outer array, reads 1, opens the inner array and reads 2. The
// inner loop then closes both brackets and returns.
bool StrictReader::skip_value() {
    const std::size_t base = m_containers.size();
    std::string ignored_key;
    for (;;) {
        // One value, or the opening of a container whose items the loop below walks.
        switch (peek()) {
            case Kind::object:
                begin_object();
                break;
            case Kind::array:
                begin_array();
                break;
            case Kind::string:
                parse_string(nullptr);
                break;
            case Kind::number:
                parse_number();
                break;
            case Kind::boolean:
                parse_literal(m_text[m_position] == 't' ? "true" : "false");
                break;
            case Kind::null:
                parse_literal("null");
                break;
            case Kind::invalid:
                return fail();
        }
        // The calls above report faults only through the flag, so it is checked once here.
        if (m_failed) return false;
        // Close every container that ends here; stop at the next value to read.
        for (;;) {
            // A scalar at the starting depth is the whole value. Step::end pops one container and
            // the loop tests the enclosing one; Step::item leaves the reader at the next value.
            if (m_containers.size() == base) return true;
            const Container top = m_containers.back();
            const bool is_object = top == object_empty || top == object_filled;
            const Step step = is_object ? next_member(ignored_key) : next_element();
            if (step == Step::fault) return false;
            if (step == Step::item) break;
        }
    }
}

// Succeeds only when no fault occurred, every container is closed and nothing but white space
// remains.
bool StrictReader::finish() {
    if (m_failed || !m_containers.empty()) return fail();
    skip_white_space();
    if (m_position != m_text.size()) return fail();
    return true;
}

}  // namespace quorvex::json
