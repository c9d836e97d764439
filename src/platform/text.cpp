/*
 * Converts between the UTF-16 little-endian units the registry stores and the UTF-8 the rest of
 * the program uses, and trims, splits and compares texts. decode_utf8_at is the validating step
 * that encode_utf16 and trim_white_space walk texts with, while decode_units turns code units into
 * UTF-8 through append_utf8. The two UTF-16 decoders differ only in the replacing flag they hand
 * to decode_units. The functions share no state and work on their arguments alone.
 */
#include "platform/text.hpp"

#include <algorithm>

namespace quorvex::platform {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

}  // namespace

std::optional<DecodedCharacter> decode_utf8_at(std::string_view text, std::size_t position) {
    // The cast to unsigned char keeps bytes at 0x80 and above from comparing as negative;
    // `position` must be below text.size().
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(position);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        return DecodedCharacter{lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is rejected and never read past it.
    if (position + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const unsigned char continuation = byte(position + index);
        if ((continuation & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // For C3 A9 the lead gives 0x03 and the continuation 0x29, so (0x03 << 6) | 0x29 = 0xE9,
        // U+00E9 with length 2.
        code_point = (code_point << 6) | (continuation & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 gives
    // 0x110000 and is rejected as too large.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    return DecodedCharacter{code_point, length};
}

std::string lowercase_hex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // High nibble first, so 0xA5 becomes "a5".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        // For U+00E9: 0xC0 | 0x03 gives C3 and 0x80 | 0x29 gives A9.
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

namespace {

// Each unpaired surrogate becomes U+FFFD when `replacing`, and otherwise makes the result nothing.
std::optional<std::string> decode_units(std::span<const std::uint8_t> bytes, bool replacing) {
    // Integer division drops an odd final byte.
    const std::size_t unit_count = bytes.size() / 2;
    const auto unit_at = [&](std::size_t index) -> char32_t {
        // Low byte first: the bytes 3D D8 form the unit 0xD83D.
        return static_cast<char32_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    };
    std::string out;
    out.reserve(unit_count);
    for (std::size_t index = 0; index < unit_count; ++index) {
        const char32_t unit = unit_at(index);
        // A high surrogate pairs only when another unit follows; at the last unit it falls through
        // as unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < unit_count) {
            const char32_t low = unit_at(index + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the low unit is
                // consumed too.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++index;
                continue;
            }
        }
        // Reached by a lone low surrogate or a high one without a low after it.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (!replacing) {
                return std::nullopt;
            }
            append_utf8(out, replacement_character);
            continue;
        }
        append_utf8(out, unit);
    }
    return out;
}

}  // namespace

std::string decode_utf16le(std::span<const std::uint8_t> bytes) {
    // With replacing on, decode_units cannot return nothing, so the dereference always finds a
    // value.
    return *decode_units(bytes, true);
}

std::optional<std::string> decode_utf16le_exact(std::span<const std::uint8_t> bytes) {
    return decode_units(bytes, false);
}

std::optional<std::u16string> encode_utf16(std::string_view text, bool replacing) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto character = decode_utf8_at(text, position);
        if (!character && !replacing) {
            return std::nullopt;
        }
        const char32_t code_point = character ? character->code_point : replacement_character;
        // An invalid byte is skipped alone, so the next byte is tried as a new lead: "\xFF" then
        // "a" gives U+FFFD, then 'a'.
        position += character ? character->length : 1;
        if (code_point >= 0x10000) {
            // For U+1F600: 0x1F600 - 0x10000 = 0xF600, whose top ten bits 0x3D give D83D and
            // bottom ten bits 0x200 give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code_point));
        }
    }
    return units;
}

std::optional<std::vector<std::uint8_t>> encode_utf16le(std::string_view text) {
    // Without replacing, invalid UTF-8 gives nothing rather than bytes that differ from the text.
    const auto units = encode_utf16(text, false);
    if (!units) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(units->size() * 2);
    for (const char16_t unit : *units) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

std::string_view without_trailing_nuls(std::string_view text) {
    const std::size_t end = text.find_last_not_of('\0');
    // An empty or all-NUL text gives an empty view; "a\0b\0\0" gives "a\0b", since inner NULs
    // stay.
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string join_multi_string(std::string_view text) {
    std::string out(text);
    // A trailing NUL left in the text becomes a trailing line feed.
    std::replace(out.begin(), out.end(), '\0', '\n');
    return out;
}

std::vector<std::string> split_multi_string(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            // The piece after the last NUL is always added, so "a\0b\0" gives "a", "b" and "".
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool is_white_space(char32_t character) {
    return (character >= 0x09 && character <= 0x0D) || character == 0x20 || character == 0x85 ||
           character == 0xA0 || character == 0x1680 || (character >= 0x2000 && character <= 0x200A) ||
           character == 0x2028 || character == 0x2029 || character == 0x202F || character == 0x205F ||
           character == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto character = decode_utf8_at(text, start);
        // An invalid byte ends the trimming, as it counts as no white space.
        if (!character || !is_white_space(character->code_point)) {
            break;
        }
        start += character->length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t lead = end - 1;
        // At most three bytes are stepped over, the most continuation bytes a character has.
        while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        const auto character = decode_utf8_at(text, lead);
        // A decoded length that does not reach `end` means stray continuation bytes sit at the
        // end, so trimming stops there.
        if (!character || lead + character->length != end || !is_white_space(character->code_point)) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
    const auto lower = [](char character) {
        return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
    };
    // The size check comes first, since the three-iterator std::equal reads as many bytes of
    // `right` as `left` holds.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char first, char second) { return lower(first) == lower(second); });
}

}  // namespace quorvex::platform
