#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648 section 4) in its one canonical form: the standard alphabet only, '='
// padding exactly as the data length needs it, zero bits after the data, no white space anywhere.
namespace quorvex {

// An upper bound of the decoded length of a text of `text_length` characters.
constexpr std::size_t decoded_length_bound(std::size_t text_length) {
    return text_length / 4 * 3 + 3;
}

// Decodes into `out`; result the decoded length, or nothing when the text is not canonical standard
// base64 or does not fit into `out` (which may then have been written to all the same).
std::optional<std::size_t> decode_standard_base64_into(std::string_view text, std::span<unsigned char> out);

std::optional<std::vector<unsigned char>> decode_standard_base64(std::string_view text);

std::string encode_standard_base64(std::span<const unsigned char> bytes);

}  // namespace quorvex
