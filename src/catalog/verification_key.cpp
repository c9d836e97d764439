#include "catalog/verification_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "catalog/base64.hpp"
#include "catalog/sodium_library.hpp"
#include "catalog/strict_json.hpp"
#include "platform/text.hpp"

namespace quorvex {
namespace {

constexpr std::size_t key_id_length = 16;

// Point decompression of an Ed25519 public key (RFC 8032 section 5.1.3), as far as it decides whether
// the bytes name a curve point at all: y must be below p, (y^2 - 1) / (d y^2 + 1) must be a square
// modulo p, and a point with x = 0 must not carry a set sign bit. The order of the point is not
// judged here; signature verification refuses a key of small order.
bool decodes_to_curve_point(std::span<const unsigned char, 32> encoded) {
    std::array<unsigned char, 32> y_bytes{};
    std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
    const bool x_sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;

    // p = 2^255 - 19 in little-endian bytes: ed ff ... ff 7f. libsodium reduces y modulo p silently.
    const bool high_bytes_all_ones =
        std::all_of(y_bytes.begin() + 1, y_bytes.end() - 1, [](unsigned char byte) { return byte == 0xFF; });
    if (high_bytes_all_ones && y_bytes[31] == 0x7F && y_bytes[0] >= 0xED) return false;

    // x = 0 exactly when y^2 = 1, that is y = 1 or y = p - 1; libsodium ignores the sign bit there.
    const bool y_is_one = y_bytes[0] == 1 && std::all_of(y_bytes.begin() + 1, y_bytes.end(),
                                                         [](unsigned char byte) { return byte == 0; });
    const bool y_is_p_minus_one = high_bytes_all_ones && y_bytes[31] == 0x7F && y_bytes[0] == 0xEC;
    if (x_sign && (y_is_one || y_is_p_minus_one)) return false;

    // The square-root test itself: libsodium's point addition refuses an encoding that does not decompress,
    // and unlike its other point checks it does not refuse points of small order.
    std::array<unsigned char, crypto_core_ed25519_BYTES> sum{};
    return crypto_core_ed25519_add(sum.data(), encoded.data(), encoded.data()) == 0;
}

}  // namespace

std::optional<KeyFile> parse_key_file(std::string_view text) {
    static constexpr std::array<std::string_view, 3> fields = {"format", "keyId", "publicKey"};
    json::StrictReader reader(text);
    KeyFile key_file;
    const bool read = json::read_whole_record(reader, fields, 0, [&](std::size_t index) {
        switch (index) {
            case 0:
                return reader.read_string(key_file.format);
            case 1:
                return reader.read_string(key_file.keyId);
            default:
                return reader.read_string(key_file.publicKey);
        }
    });
    if (!read || !reader.finish()) return std::nullopt;
    return key_file;
}

std::string key_id_for(std::span<const unsigned char, 32> public_key) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
    return platform::lowercase_hex(std::span(digest).first(key_id_length / 2));
}

std::expected<VerificationKey, std::string> load_verification_key(std::string_view key_file) {
    const auto failure = std::unexpected(std::string(invalid_built_in_key_message));
    if (!sodium_ready()) return failure;

    const std::optional<KeyFile> record = parse_key_file(key_file);
    if (!record) return failure;

    VerificationKey key;
    const std::optional<std::size_t> length = decode_standard_base64_into(record->publicKey, key.public_key);
    if (!length || *length != key.public_key.size()) return failure;

    if (record->format != key_file_format) return failure;
    if (record->keyId.size() != key_id_length || record->keyId != key_id_for(key.public_key)) return failure;
    if (!decodes_to_curve_point(key.public_key)) return failure;

    key.key_id = record->keyId;
    return key;
}

}  // namespace quorvex
