#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text rules for registry data, shared by every backend: the registry stores texts as UTF-16
// little-endian code units, the rest of the program works in UTF-8.
namespace quorvex::platform {

// Decodes 16-bit little-endian code units into UTF-8. An odd final byte is ignored and each unpaired
// surrogate becomes U+FFFD, so every input gives a valid UTF-8 text.
std::string decode_utf16le(std::span<const std::uint8_t> bytes);

// The same decoding for a text that must name what its units name, such as a path: nothing when the units
// hold an unpaired surrogate, which no UTF-8 text can carry. U+FFFD in its place would name another file.
std::optional<std::string> decode_utf16le_exact(std::span<const std::uint8_t> bytes);

// The UTF-16 code units of a UTF-8 text. A byte that starts no well-formed character becomes U+FFFD when
// `replacing`, and otherwise makes the result nothing.
std::optional<std::u16string> encode_utf16(std::string_view text, bool replacing);

// Encodes UTF-8 as UTF-16 little-endian bytes, without a terminator; nothing for invalid UTF-8.
std::optional<std::vector<std::uint8_t>> encode_utf16le(std::string_view text);

// The text without the U+0000 characters at its end.
std::string_view without_trailing_nuls(std::string_view text);

// The strings of a multi-string value, separated by U+0000, joined with line feeds.
std::string join_multi_string(std::string_view text);

// Splits at each U+0000; an empty text gives one empty piece.
std::vector<std::string> split_multi_string(std::string_view text);

struct DecodedCharacter {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The well-formed UTF-8 character that starts at `position`, or nothing for an invalid or truncated
// sequence (overlong forms, surrogates and values above U+10FFFF included).
std::optional<DecodedCharacter> decode_utf8_at(std::string_view text, std::size_t position);

// Each byte as two lowercase hexadecimal digits, most significant first.
std::string lowercase_hex(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t character);

// The text without White_Space characters at both ends. Bytes that are not valid UTF-8 count as
// characters that are no white space.
std::string_view trim_white_space(std::string_view text);

// Same length in bytes and equal bytes after 'A'..'Z' become 'a'..'z'; every other byte compares
// exactly, so letters outside ASCII keep their case.
bool equal_ignoring_ascii_case(std::string_view left, std::string_view right);

}  // namespace quorvex::platform
