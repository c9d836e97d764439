#include "catalog/verification_key.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "catalog/base64.hpp"
#include "catalog/sodium_library.hpp"
#include "catalog/strict_json.hpp"
#include "platform/text.hpp"

namespace quorvex {
namespace {

constexpr std::size_t key_id_length = 16;

struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct BignumContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Point decompression of an Ed25519 public key (RFC 8032 section 5.1.3), as far as it decides whether
// the bytes name a curve point at all: y must be below p, (y^2 - 1) / (d y^2 + 1) must be a square
// modulo p, and a point with x = 0 must not carry a set sign bit. The order of the point is not
// judged here; signature verification refuses a key of small order.
bool decodes_to_curve_point(std::span<const unsigned char, 32> encoded) {
    std::array<unsigned char, 32> y_bytes{};
    std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
    const bool x_sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;

    const std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_new());
    Bignum p(BN_new()), y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
    Bignum d(BN_new()), y_squared(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()), exponent(BN_new());
    Bignum legendre(BN_new()), numerator(BN_new()), denominator(BN_new());
    if (!context || !p || !y || !d || !y_squared || !u || !v || !w || !exponent || !legendre || !numerator ||
        !denominator) {
        return false;
    }
    BN_CTX* const ctx = context.get();
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) return false;
    if (BN_set_word(numerator.get(), 121665) != 1 || BN_sub(numerator.get(), p.get(), numerator.get()) != 1 ||
        BN_set_word(denominator.get(), 121666) != 1 ||
        BN_mod_inverse(denominator.get(), denominator.get(), p.get(), ctx) == nullptr ||
        BN_mod_mul(d.get(), numerator.get(), denominator.get(), p.get(), ctx) != 1) {
        return false;
    }
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    if (BN_mod_sqr(y_squared.get(), y.get(), p.get(), ctx) != 1 ||
        BN_mod_sub(u.get(), y_squared.get(), BN_value_one(), p.get(), ctx) != 1 ||
        BN_mod_mul(v.get(), d.get(), y_squared.get(), p.get(), ctx) != 1 ||
        BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx) != 1) {
        return false;
    }
    // d is not a square, so d y^2 + 1 never vanishes; the check only guards the inverse.
    if (BN_is_zero(v.get()) || BN_mod_inverse(v.get(), v.get(), p.get(), ctx) == nullptr ||
        BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx) != 1) {
        return false;
    }
    if (BN_is_zero(w.get())) return !x_sign;
    // Euler's criterion: w is a square modulo p exactly when w^((p - 1) / 2) is 1.
    if (BN_sub(exponent.get(), p.get(), BN_value_one()) != 1 ||
        BN_rshift1(exponent.get(), exponent.get()) != 1 ||
        BN_mod_exp(legendre.get(), w.get(), exponent.get(), p.get(), ctx) != 1) {
        return false;
    }
    return BN_is_one(legendre.get()) == 1;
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
