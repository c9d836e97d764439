/*
 * Tests the text helpers that convert between UTF-16LE bytes and UTF-8 strings and that handle
 * NUL-separated multi-strings and Unicode white space. There are two decoders: a replacing one
 * that always yields text, and an exact one that yields nothing on unpaired surrogates.
 * encode_utf16le refuses malformed UTF-8. The byte inputs are built with units.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex::platform {
namespace {

// Splits each 16-bit unit into two bytes, low byte first; for example 0xD83D becomes 0x3D, 0xD8.
std::vector<std::uint8_t> units(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return bytes;
}

// The replacing decoding gives every input a text; the exact one refuses each unpaired surrogate, since its
// U+FFFD would be a real character in a name. U+FFFD itself is such a character and passes both.
TEST(DecodeUtf16le, ReplacesOrRefusesUnpairedSurrogates) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string replaced;
        bool exact = true;  // whether the exact decoding gives the same text
    };
    // U+FFFD in UTF-8: the text that each unpaired surrogate becomes in the replacing decoding.
    const std::string replacement = "\xEF\xBF\xBD";
    // Each unpaired surrogate, leading or trailing, becomes one replacement and the unit after it
    // is still decoded. In the three-unit case only the first leading surrogate is unpaired, and
    // the second pairs with the trailing one. A NUL unit is kept as a NUL byte.
    const std::vector<Case> cases = {
        {{}, ""},
        {units({'1', '.', '2'}), "1.2"},
        {units({0x00E9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
        {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {units({0xFFFD}), replacement},
        {units({'a', 0xFFFD, 'b'}), "a" + replacement + "b"},
        {units({'a', 0xD83D}), "a" + replacement, false},
        {units({'a', 0xD800, 'b'}), "a" + replacement + "b", false},
        {units({0xDE00, 'a'}), replacement + "a", false},
        {units({'a', 0xDC00}), "a" + replacement, false},
        {units({0xD83D, 'a'}), replacement + "a", false},
        {units({0xDE00, 0xD83D}), replacement + replacement, false},
        {units({0xD83D, 0xD83D, 0xDE00}), replacement + "\xF0\x9F\x98\x80", false},
        {units({'a', 0}), std::string("a\0", 2)},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(decode_utf16le(test_case.bytes), test_case.replaced);
        EXPECT_EQ(decode_utf16le_exact(test_case.bytes),
                  test_case.exact ? std::optional(test_case.replaced) : std::nullopt)
            << test_case.replaced;
    }
    // With an odd byte count, both decoders drop the final lone byte: 5 bytes give 2 units.
    std::vector<std::uint8_t> odd = units({'o', 'k'});
    odd.push_back('x');
    EXPECT_EQ(decode_utf16le(odd), "ok");
    EXPECT_EQ(decode_utf16le_exact(odd), "ok");
}

TEST(EncodeUtf16le, RoundTripsAndRefusesInvalidUtf8) {
    // Each valid input must encode and then decode back to the same bytes, the empty string
    // included.
    for (const std::string text : {"", "Foo.exe", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        const auto encoded = encode_utf16le(text);
        ASSERT_TRUE(encoded.has_value()) << text;
        EXPECT_EQ(decode_utf16le(*encoded), text);
    }
    EXPECT_EQ(encode_utf16le("\xF0\x9F\x98\x80"), units({0xD83D, 0xDE00}));
    // Every string in this list is malformed UTF-8, and the encoder returns no value for it
    // instead of substituting a character.
    for (const std::string invalid : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\x80"}) {
        EXPECT_FALSE(encode_utf16le(invalid).has_value());
    }
}

TEST(MultiString, TrailingNulsJoinAndSplit) {
    using namespace std::string_literals;
    EXPECT_EQ(without_trailing_nuls("1.2.3\0\0\0"s), "1.2.3");
    EXPECT_EQ(without_trailing_nuls("a\0b\0"s), "a\0b"s);
    EXPECT_EQ(without_trailing_nuls("\0\0"s), "");
    // Each NUL separator becomes a newline, so an empty entry shows as an empty line.
    EXPECT_EQ(join_multi_string("one\0two\0\0three"s), "one\ntwo\n\nthree");
    EXPECT_EQ(split_multi_string("one\0\0two"s), (std::vector<std::string>{"one", "", "two"}));
    // Empty input splits into one empty entry, not zero entries.
    EXPECT_EQ(split_multi_string(""), (std::vector<std::string>{""}));
}

// The two lists pin the Unicode White_Space set exactly: 0x85, 0xA0 and the 0x2000 range are in
// it, while 0x180E, 0x200B and 0xFEFF are not.
TEST(WhiteSpace, ExactlyTheWhiteSpaceProperty) {
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                         0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                         0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t character : white) {
        EXPECT_TRUE(is_white_space(character)) << std::hex << static_cast<std::uint32_t>(character);
    }
    const std::vector<char32_t> not_white = {0x00, 0x08, 0x0E, 0x1F, 'a', 0x180E, 0x200B, 0x2060, 0xFEFF};
    for (const char32_t character : not_white) {
        EXPECT_FALSE(is_white_space(character)) << std::hex << static_cast<std::uint32_t>(character);
    }
}

// Only white space at either end is removed; inner spaces stay, and malformed or cut-off UTF-8
// bytes are kept rather than trimmed or rejected.
TEST(WhiteSpace, TrimsBothEndsOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"  notes ", "notes"},
        {"\xE3\x80\x80paint\xC2\xA0", "paint"},  // U+3000 and U+00A0
        {"\xE2\x80\xA8"
         "a b\xC2\x85",
         "a b"},  // U+2028 and U+0085
        {"\xE2\x80\x8B"
         "a\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B"},  // U+200B is no white space
        {" \xFF ", "\xFF"},
        {"a\xC2", "a\xC2"},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(trim_white_space(test_case.text), test_case.expected);
    }
}

}  // namespace
}  // namespace quorvex::platform
