#include "catalog/base64.hpp"

#include <sodium.h>

namespace quorvex {

std::optional<std::size_t> decode_standard_base64_into(std::string_view text, std::span<unsigned char> out) {
    // libsodium writes through the pointer only when there is data, but wants a valid one.
    unsigned char unused = 0;
    unsigned char* const target = out.empty() ? &unused : out.data();
    std::size_t length = 0;
    // No characters to ignore and no end pointer: any stray character, missing or extra '=' and
    // non-zero bits after the data make the call fail.
    if (sodium_base642bin(target, out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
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
