/*
 * Tests load_verification_key, which turns key file text into a VerificationKey or fails, always
 * with invalid_built_in_key_message. key_file builds the pretty-printed object form from three
 * strings, and key_file_for fills in the right key id and base64 for 32 given bytes so only the
 * curve point check can refuse them. The tests cover the committed key files, faulty variants that
 * all give the one message, non-alphabet bytes in the key text, accepted variants, and the rule
 * that the key bytes must decode to a curve point.
 */
#include "catalog/verification_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "catalog/base64.hpp"
#include "platform/paths.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"

namespace quorvex {
namespace {

using Bytes = std::array<unsigned char, 32>;

// Resolves relative below the source tree root given by QUORVEX_SOURCE_DIR and reads that file.
std::string read_source_file(std::string_view relative) {
    return test::read_text_file(platform::path_below(platform::path_from_utf8(QUORVEX_SOURCE_DIR), relative));
}

std::string key_file(std::string_view format, std::string_view key_id, std::string_view public_key) {
    return "{\n  \"format\": \"" + std::string(format) + "\",\n  \"keyId\": \"" + std::string(key_id) +
           "\",\n  \"publicKey\": \"" + std::string(public_key) + "\"\n}\n";
}

// A key file that names `key` correctly, so only the curve check can refuse it.
std::string key_file_for(const Bytes& key) {
    return key_file(key_file_format, key_id_for(key), encode_standard_base64(key));
}

bool loads(std::string_view text) {
    return load_verification_key(text).has_value();
}

TEST(LoadVerificationKey, CommittedKeyFilesPass) {
    for (const auto* path : {"config/keys/development.json", "config/keys/production.json"}) {
        const std::string text = read_source_file(path);
        // parse_key_file gives the raw record; the loaded key must carry the same id and re-encode
        // to the same base64 text.
        const auto record = parse_key_file(text);
        ASSERT_TRUE(record) << path;
        const auto key = load_verification_key(text);
        ASSERT_TRUE(key) << path;
        EXPECT_EQ(key->key_id, record->keyId);
        EXPECT_EQ(encode_standard_base64(key->public_key), record->publicKey);
    }
    // The development key's id is pinned here, so replacing the committed development key means
    // changing this value.
    EXPECT_EQ(test::development_verification_key().key_id, "c33c3aa6253206a9");
}

TEST(LoadVerificationKey, EveryFaultGivesTheOneMessage) {
    const auto good = parse_key_file(test::development_key_file()).value();
    const std::string& id = good.keyId;
    const std::string& key = good.publicKey;
    std::string upper_id = id;
    for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper_id, id);
    // 32 bytes give 44 base64 characters ending in one "=", so this drops the padding.
    const std::string unpadded = key.substr(0, key.size() - 1);
    const Bytes bytes = [&] {
        Bytes decoded{};
        decode_standard_base64_into(key, decoded);
        return decoded;
    }();
    // 31 bytes, one short of a key.
    const std::string short_key = encode_standard_base64(std::span(bytes).first(31));
    std::array<unsigned char, 33> long_bytes{};
    std::copy(bytes.begin(), bytes.end(), long_bytes.begin());
    // 33 bytes: the key followed by one zero byte.
    const std::string long_key = encode_standard_base64(long_bytes);

    // Refused: format in another case or with a trailing space, id in upper case, 15 or 17
    // characters or with its last character replaced, key unpadded, overpadded, too short, too
    // long or after a newline, keyId repeated, format missing, key null, arrays of two or four
    // items, trailing text, three bytes before the JSON, empty text, null, and a bare string.
    const std::string faulty[] = {
        key_file("Quorvex-Public-Key", id, key),
        key_file("quorvex-public-key ", id, key),
        key_file(key_file_format, upper_id, key),
        key_file(key_file_format, id.substr(0, 15), key),
        key_file(key_file_format, id + "0", key),
        key_file(key_file_format, key_id_for(bytes).replace(15, 1, 1, 'x'), key),
        key_file(key_file_format, id, unpadded),
        key_file(key_file_format, id, key + "="),
        key_file(key_file_format, id, short_key),
        key_file(key_file_format, id, long_key),
        key_file(key_file_format, id, "\n" + key),
        R"({"format":"quorvex-public-key","keyId":")" + id + R"(","keyId":")" + id + R"(","publicKey":")" +
            key + R"("})",
        R"({"keyId":")" + id + R"(","publicKey":")" + key + R"("})",
        R"({"format":"quorvex-public-key","keyId":")" + id + R"(","publicKey":null})",
        R"(["quorvex-public-key",")" + id + R"("])",
        R"(["quorvex-public-key",")" + id + R"(",")" + key + R"(",""])",
        test::development_key_file() + "x",
        test::development_key_file() + "{}",
        "\xef\xbb\xbf" + test::development_key_file(),
        "",
        "null",
        "\"quorvex-public-key\"",
    };
    for (const std::string& text : faulty) {
        const auto result = load_verification_key(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), invalid_built_in_key_message) << text;
    }
}

TEST(LoadVerificationKey, KeyTextHoldsOnlyTheAlphabet) {
    // Some key's text holds "//"; an inverted question mark in its place keeps the length.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // Draws fresh keys until one whose base64 text holds "//".
        const publisher::SigningKey key = publisher::make_signing_key();
        const std::string text = encode_standard_base64(key.public_key);
        const std::size_t slashes = text.find("//");
        if (slashes == std::string::npos) continue;
        // The untouched text loads first, so the refusal below comes only from the replaced
        // characters.
        ASSERT_TRUE(loads(key_file(key_file_format, key.key_id, text)));
        EXPECT_FALSE(
            loads(key_file(key_file_format, key.key_id, std::string(text).replace(slashes, 2, "\xc2\xbf"))));
        return;
    }
    FAIL() << "no key with \"//\" found";
}

TEST(LoadVerificationKey, ReadingRulesOfTheRecords) {
    const auto good = parse_key_file(test::development_key_file()).value();
    // Accepted: the array form with three items in order, an object with keys in any order and an
    // unknown key repeated, and whitespace before or after; a repeated keyId is still refused
    // above.
    const std::string passing[] = {
        R"(["quorvex-public-key",")" + good.keyId + R"(",")" + good.publicKey + R"("])",
        R"({"publicKey":")" + good.publicKey + R"(","comment":{"a":[1,2]},"keyId":")" + good.keyId +
            R"(","format":"quorvex-public-key","comment":null})",
        test::development_key_file() + " \t\r\n",
        " \n" + test::development_key_file(),
    };
    for (const std::string& text : passing) {
        const auto key = load_verification_key(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(key->key_id, good.keyId);
    }
}

TEST(LoadVerificationKey, KeyBytesMustDecodeToACurvePoint) {
    // Builds key bytes with y as the low byte and last_byte as the top byte; the top bit of the
    // last byte is the sign of x in the Ed25519 encoding.
    const auto with_y = [](std::uint8_t y, std::uint8_t last_byte = 0) {
        Bytes bytes{};
        bytes[0] = y;
        bytes[31] = last_byte;
        return bytes;
    };
    // y = 3 names a curve point, y = 2 does not.
    EXPECT_TRUE(loads(key_file_for(with_y(3))));
    EXPECT_FALSE(loads(key_file_for(with_y(2))));
    // The neutral element (small order) decodes; its encoding with the sign bit set does not, as x = 0.
    EXPECT_TRUE(loads(key_file_for(with_y(1))));
    EXPECT_FALSE(loads(key_file_for(with_y(1, 0x80))));
    // y = p, a non-canonical encoding of y = 0.
    Bytes y_is_p{};
    y_is_p.fill(0xFF);
    y_is_p[0] = 0xED;
    y_is_p[31] = 0x7F;
    EXPECT_TRUE(loads(key_file_for(with_y(0))));
    // y = 0 itself loads but its encoding as y = p does not, so the loader demands the canonical
    // encoding of y.
    EXPECT_FALSE(loads(key_file_for(y_is_p)));

    // Key bytes SHA-256("curve point <i>"); the bit mask of points was computed independently.
    constexpr std::uint64_t expected_points = 0xfc3b0a093e04dd65;
    // For each of 64 seeds, bit index of expected_points says whether the hashed bytes must load.
    for (unsigned index = 0; index < 64; ++index) {
        const std::string seed = "curve point " + std::to_string(index);
        Bytes bytes{};
        crypto_hash_sha256(bytes.data(), reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        const bool is_point = ((expected_points >> index) & 1) != 0;
        EXPECT_EQ(loads(key_file_for(bytes)), is_point) << index;
        // libsodium's point check is stricter (prime-order subgroup only), never looser.
        if (crypto_core_ed25519_is_valid_point(bytes.data()) == 1) {
            EXPECT_TRUE(is_point) << index;
        }
    }
}

}  // namespace
}  // namespace quorvex
