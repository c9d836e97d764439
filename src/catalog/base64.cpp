#include "catalog/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace quorvex {

namespace {

// Marks a character outside the alphabet; no sextet has this bit.
constexpr std::uint8_t not_in_alphabet = 0x80;

constexpr std::array<std::uint8_t, 256> sextet_table = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(not_in_alphabet);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t index = 0; index < alphabet.size(); ++index) {
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::uint8_t>(index);
    }
    return table;
}();

std::uint8_t sextet(char character) {
    return sextet_table[static_cast<unsigned char>(character)];
}

}  // namespace

std::optional<std::size_t> decode_standard_base64_into(std::string_view text, std::span<unsigned char> out) {
    // Our own decoder rather than libsodium's: that one reads every byte from 0x80 up as '/', so a text
    // holding a two-byte UTF-8 character in place of "//" would decode. Here only the alphabet and the
    // canonical padding pass.
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return 0;
    const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
    const std::size_t length = text.size() / 4 * 3 - padding;
    if (length > out.size()) return std::nullopt;

    // Whole groups without padding. Faults are gathered in one flag and judged once at the end, which
    // keeps the loop free of branches; `out` may hold garbage when the text is refused.
    const std::size_t whole_groups = text.size() / 4 - (padding != 0 ? 1 : 0);
    const char* in = text.data();
    unsigned char* target = out.data();
    std::uint8_t faults = 0;
    for (std::size_t group = 0; group < whole_groups; ++group, in += 4, target += 3) {
        const std::uint8_t a = sextet(in[0]), b = sextet(in[1]), c = sextet(in[2]), d = sextet(in[3]);
        faults |= a | b | c | d;
        const std::uint32_t bits =
            std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        target[0] = static_cast<unsigned char>(bits >> 16);
        target[1] = static_cast<unsigned char>(bits >> 8);
        target[2] = static_cast<unsigned char>(bits);
    }
    // The last group with its padding: a '=' before it is outside the alphabet and fails there, and the
    // bits beyond the data must be zero.
    if (padding == 1) {
        const std::uint8_t a = sextet(in[0]), b = sextet(in[1]), c = sextet(in[2]);
        faults |= a | b | c;
        if ((c & 0x03) != 0) return std::nullopt;
        target[0] = static_cast<unsigned char>(a << 2 | b >> 4);
        target[1] = static_cast<unsigned char>((b & 0x0F) << 4 | c >> 2);
    } else if (padding == 2) {
        const std::uint8_t a = sextet(in[0]), b = sextet(in[1]);
        faults |= a | b;
        if ((b & 0x0F) != 0) return std::nullopt;
        target[0] = static_cast<unsigned char>(a << 2 | b >> 4);
    }
    if ((faults & not_in_alphabet) != 0) return std::nullopt;
    return length;
}

std::optional<std::vector<unsigned char>> decode_standard_base64(std::string_view text) {
    std::vector<unsigned char> bytes(decoded_length_bound(text.size()));
    const std::optional<std::size_t> length = decode_standard_base64_into(text, bytes);
    if (!length) return std::nullopt;
    bytes.resize(*length);
    return bytes;
}

std::string encode_standard_base64(std::span<const unsigned char> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    unsigned char unused = 0;
    sodium_bin2base64(text.data(), text.size(), bytes.empty() ? &unused : bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts libsodium's terminating zero.
    text.pop_back();
    return text;
}

}  // namespace quorvex
