/*
 * Tests the standard Base64 functions. decode_standard_base64 must accept only the canonical
 * padded form in the standard alphabet and refuse everything else. That covers missing, extra or
 * misplaced '=', leftover bits after the data, white space, the URL-safe alphabet and any byte
 * outside the alphabet. The span-filling decoder must report the byte count, or fail when the room
 * is too small, and encoding must round-trip for every input length up to 69.
 */
#include "catalog/base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
namespace {

// Copies the decoded bytes into a string so they compare directly with the expected text.
std::string as_text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(StandardBase64, DecodesCanonicalText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : cases) {
        const auto decoded = decode_standard_base64(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(as_text(*decoded), bytes) << text;
    }
}

TEST(StandardBase64, RefusesEveryOtherForm) {
    const std::string_view refused[] = {
        "Zg",          "Zg=",    "Zm8",      "Zm9vYg",            // padding missing
        "Zg===",       "Zm8==",  "Zm9v=",    "Zm9v====",          // padding in excess
        "Zg==Zm9v",    "Zm=v",   "=",        "====",     "Z===",  // '=' elsewhere
        "Zh==",        "Zm9=",   "Zm/=",                          // bits after the data
        "Zm9v\n",      "Zm\n9v", "Zm9v\r\n", " Zm9v",    "Zm9v ",
        "Zm 9v",       "Zg==\n", "-_-_",     "Zm9v-A==", "Zm_v",  // URL-safe alphabet
        "Zm9\xc3\xa4", "Zm9v.",  "Z",        "Zm9vY",
    };
    for (const std::string_view text : refused) {
        EXPECT_FALSE(decode_standard_base64(text)) << text;
    }
    // The text is built with an explicit length so that the embedded zero byte stays part of it.
    EXPECT_FALSE(decode_standard_base64(std::string_view("Zm9v\0", 5)));
}

TEST(StandardBase64, RefusesEveryByteOutsideTheAlphabet) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // Every byte value outside the alphabet string is tried; '=' is inside that string, so its
    // placement is covered by the cases above instead.
    for (unsigned value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        if (alphabet.find(byte) != std::string_view::npos) continue;
        // Every place of a whole group and of a last group with one or two '='.
        const std::string texts[] = {
            byte + "AAA",          "A" + byte + "AA",     "AA" + byte + "A",     "AAA" + byte,
            "AAAA" + byte + "A==", "AAAAA" + byte + "==", "AAAAAA" + byte + "=", "AAAAA" + byte + "A="};
        for (const std::string& text : texts) {
            EXPECT_FALSE(decode_standard_base64(text)) << value << " in " << text;
        }
    }
    // A two-byte UTF-8 character keeps the length of the "//" it replaces.
    EXPECT_TRUE(decode_standard_base64("ab//"));
    EXPECT_FALSE(decode_standard_base64("ab\xc2\xbf"));  // inverted question mark
    EXPECT_FALSE(decode_standard_base64("ab\xc2\xa0"));  // no-break space
    EXPECT_FALSE(decode_standard_base64("\xc2\xa0\xc2\xbf"));
}

TEST(StandardBase64, RefusesDataThatDoesNotFit) {
    // Three bytes of room: "Zm9v" decodes to exactly three bytes and fits, "Zm9vYg==" needs four
    // and must fail, and empty text into an empty span gives zero.
    std::array<unsigned char, 3> room{};
    EXPECT_EQ(decode_standard_base64_into("Zm9v", room), 3u);
    EXPECT_FALSE(decode_standard_base64_into("Zm9vYg==", room));
    EXPECT_EQ(decode_standard_base64_into("", std::span<unsigned char>()), 0u);
}

TEST(StandardBase64, EncodingRoundTrips) {
    std::vector<unsigned char> bytes;
    for (unsigned value = 0; value < 70; ++value) {
        const std::string text = encode_standard_base64(bytes);
        // The encoded length is four characters per started group of three bytes, e.g. 4 bytes
        // give (4 + 2) / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        EXPECT_EQ(decode_standard_base64(text), bytes) << text;
        // The byte is added after the check, so the first pass tests empty input. value * 37 + 200
        // wraps in unsigned char, giving 200, 237, 18 and so on, to spread the byte values.
        bytes.push_back(static_cast<unsigned char>(value * 37 + 200));
    }
}

}  // namespace
}  // namespace quorvex
