/*
 * Tests verify_catalog_envelope, which takes envelope text, a verification key and a channel and
 * returns either a Catalog or an error message built from a reason or a content label. The fixture
 * builds envelopes with the publisher helpers: the payload is base64-encoded, signed over
 * signed_message_prefix followed by the payload, and wrapped with a key id, and with_field swaps
 * one field of that good envelope for any JSON value. The tests pin which reason each malformed
 * input yields, which reason wins when several apply, the inclusive size limit, and the refusal of
 * malleated S, small-order R and a neutral public key. The last test fixes the exact German
 * message texts.
 */
#include "catalog/envelope.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "catalog/base64.hpp"
#include "catalog/content_rules.hpp"
#include "catalog/sodium_library.hpp"
#include "support/catalog_samples.hpp"

namespace quorvex {
namespace {

using Json = nlohmann::ordered_json;
using Signature = std::array<unsigned char, 64>;

// Views the characters of text as unsigned bytes without copying, so the span is valid only while
// the viewed string lives.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string with_prefix(std::string_view payload) {
    // Signatures cover this prefix followed by the payload, not the payload alone; one case signs
    // the bare payload and expects a signature mismatch.
    return std::string(signed_message_prefix) + std::string(payload);
}

class VerifyCatalogEnvelope : public ::testing::Test {
protected:
    // Every test calls into libsodium, so a test stops at once when sodium_ready() fails.
    void SetUp() override { ASSERT_TRUE(sodium_ready()); }

    // channel defaults to "stable", the channel of m_payload; passing another channel makes that
    // catalog fail with the wrong_channel label.
    std::expected<Catalog, std::string> verify(std::string_view body,
                                               std::string_view channel = "stable") const {
        return verify_catalog_envelope(body, m_key, channel);
    }

    // An envelope carrying `payload` with a chosen signature and key id.
    std::string envelope(std::string_view payload, std::span<const unsigned char> signature,
                         std::string_view key_id) const {
        // The signature span may have any length, which lets the cases feed 63 or 65 bytes through
        // the same path.
        return publisher::envelope_text(key_id, encode_standard_base64(bytes_of(payload)),
                                        encode_standard_base64(signature));
    }
    std::string signed_envelope(std::string_view payload) const {
        // Produces the valid envelope for payload: signed with the development signing key and
        // labelled with the development verification key's id.
        return envelope(payload, publisher::sign_message(m_signing_key, with_prefix(payload)), m_key.key_id);
    }
    // The good envelope with one field replaced by any JSON value.
    std::string with_field(std::string_view name, const Json& value) const {
        // ordered_json keeps the field order on dump(), so only the named value changes; a name
        // not yet present is appended at the end.
        Json envelope = Json::parse(signed_envelope(m_payload));
        envelope[std::string(name)] = value;
        return envelope.dump();
    }

    // m_key and m_signing_key are the two halves of the development key pair, so envelopes signed
    // with m_signing_key verify against m_key, as the first test shows.
    const VerificationKey m_key = test::development_verification_key();
    const publisher::SigningKey m_signing_key = publisher::development_signing_key();
    // A stable catalog with serial 7 and the single app "alpha", which the first test reads back.
    const std::string m_payload =
        publisher::catalog_payload(test::sample_catalog("stable", {test::sample_app("alpha")}, 7));
};

TEST_F(VerifyCatalogEnvelope, AcceptsAGoodEnvelopeInBothForms) {
    // The same payload must verify whether the envelope is written as a JSON object or as a JSON
    // array of its fields.
    for (const auto form : {publisher::EnvelopeForm::object, publisher::EnvelopeForm::array}) {
        const auto catalog = verify(publisher::sign_envelope(m_signing_key, m_payload, form));
        ASSERT_TRUE(catalog) << catalog.error();
        EXPECT_EQ(catalog->serial, 7u);
        ASSERT_EQ(catalog->apps.size(), 1u);
        EXPECT_EQ(catalog->apps[0].id, "alpha");
    }
    // Unknown keys are skipped, also when repeated, and are not signed.
    Json extra = Json::parse(signed_envelope(m_payload));
    extra["comment"] = Json::object({{"any", Json::array({1, nullptr})}});
    const std::string text = extra.dump();
    // Cuts off the closing brace and appends a second "comment" key, so the text holds the unknown
    // key twice with different values and must still verify; a repeated "format" key, by contrast,
    // is refused as unreadable.
    EXPECT_TRUE(verify(text.substr(0, text.size() - 1) + R"(,"comment":false})"));
}

TEST_F(VerifyCatalogEnvelope, EachStepGivesItsReason) {
    const std::string good = signed_envelope(m_payload);
    const Signature good_signature = publisher::sign_message(m_signing_key, with_prefix(m_payload));
    const std::string good_payload_base64 = encode_standard_base64(bytes_of(m_payload));
    // "-_-_" is "+/+/" in the URL-safe alphabet.
    const std::string url_safe_payload =
        good_payload_base64.substr(0, 4) + "-_-_" + good_payload_base64.substr(4);
    // 65 bytes: the good signature followed by one zero byte, so only the length is wrong.
    std::array<unsigned char, 65> long_signature{};
    std::copy(good_signature.begin(), good_signature.end(), long_signature.begin());
    // A key id that differs from the right one only in letter case must not match.
    std::string upper_key_id = m_key.key_id;
    for (char& c : upper_key_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A fresh key pair, so its key id and its signatures both differ from the development key's.
    const publisher::SigningKey other_key = publisher::make_signing_key();
    const std::string beta_payload = publisher::catalog_payload(test::sample_catalog("beta"));
    App bad_app = test::sample_app("alpha");
    // An installer kind the content rules refuse, reported with the installer_kind label.
    bad_app.installer = "NSIS-per-user";
    const std::string bad_app_payload = publisher::catalog_payload(test::sample_catalog("stable", {bad_app}));

    // Each pair is a body and the reason its message must name. Version must be an unsigned
    // integer that fits in 32 bits to be readable at all (1.0, -1, "1" and 4294967296 are
    // unreadable files), while readable versions other than 1 are an unknown format. Payload text
    // with a line break, missing padding, URL-safe or non-ASCII characters is unreadable content;
    // a signature of the wrong length, with a trailing newline or made over the wrong message or
    // key is a mismatch.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", envelope_reason::unreadable_file},
        {"  \n", envelope_reason::unreadable_file},
        {R"([1,2,3,4])", envelope_reason::unreadable_file},
        {good + "x", envelope_reason::unreadable_file},
        {"\xef\xbb\xbf" + good, envelope_reason::unreadable_file},
        {[&] {
             // An otherwise good envelope with its signature field removed.
             Json envelope = Json::parse(good);
             envelope.erase("signature");
             return envelope.dump();
         }(),
         envelope_reason::unreadable_file},
        {R"({"format":"quorvex-catalog","format":"quorvex-catalog","version":1,"keyId":"","payload":"",)"
         R"("signature":""})",
         envelope_reason::unreadable_file},
        {R"(["quorvex-catalog",1,"k","",""," "])", envelope_reason::unreadable_file},
        {with_field("version", 1.0), envelope_reason::unreadable_file},
        {with_field("version", -1), envelope_reason::unreadable_file},
        {with_field("version", "1"), envelope_reason::unreadable_file},
        {with_field("version", 4294967296u), envelope_reason::unreadable_file},
        {with_field("keyId", nullptr), envelope_reason::unreadable_file},
        {with_field("version", 2), envelope_reason::unknown_format},
        {with_field("version", 0), envelope_reason::unknown_format},
        {with_field("format", "Quorvex-Catalog"), envelope_reason::unknown_format},
        {with_field("format", "quorvex-catalog "), envelope_reason::unknown_format},
        {with_field("payload", good_payload_base64.substr(0, 40) + "\n" + good_payload_base64.substr(40)),
         envelope_reason::unreadable_content},
        {with_field("payload", good_payload_base64.substr(0, good_payload_base64.find('='))),
         envelope_reason::unreadable_content},
        {with_field("payload", url_safe_payload), envelope_reason::unreadable_content},
        // A two-byte UTF-8 character (an inverted question mark) in place of two base64 characters.
        {with_field("payload", good_payload_base64.substr(0, 4) + "\xc2\xbf" + good_payload_base64.substr(6)),
         envelope_reason::unreadable_content},
        {with_field("signature", encode_standard_base64(std::span(good_signature).first(63))),
         envelope_reason::signature_mismatch},
        {with_field("signature", encode_standard_base64(long_signature)),
         envelope_reason::signature_mismatch},
        {with_field("signature", ""), envelope_reason::signature_mismatch},
        {with_field("signature", encode_standard_base64(good_signature) + "\n"),
         envelope_reason::signature_mismatch},
        {with_field("keyId", upper_key_id), envelope_reason::signature_mismatch},
        {with_field("keyId", other_key.key_id), envelope_reason::signature_mismatch},
        {with_field("keyId", m_key.key_id + "0"), envelope_reason::signature_mismatch},
        {envelope(m_payload, publisher::sign_message(m_signing_key, m_payload), m_key.key_id),
         envelope_reason::signature_mismatch},
        {envelope(m_payload, publisher::sign_message(other_key, with_prefix(m_payload)), m_key.key_id),
         envelope_reason::signature_mismatch},
        {envelope(m_payload + " ", good_signature, m_key.key_id), envelope_reason::signature_mismatch},
        {signed_envelope("no JSON at all"), envelope_reason::unreadable_content},
        {signed_envelope(""), envelope_reason::unreadable_content},
        {signed_envelope(R"({"schema":1,"channel":"stable","serial":1,"apps":[]} x)"),
         envelope_reason::unreadable_content},
        {signed_envelope(beta_payload), content_label::wrong_channel},
        {signed_envelope(bad_app_payload), content_label::installer_kind},
    };
    // Each body is printed on failure so the failing case can be told apart.
    for (const auto& [body, reason] : cases) {
        const auto result = verify(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error(), invalid_catalog_message(reason)) << body;
    }
    // The beta payload refused above as wrong_channel verifies when the caller asks for channel
    // "beta".
    EXPECT_TRUE(verify(signed_envelope(beta_payload), "beta"));
}

TEST_F(VerifyCatalogEnvelope, SignatureTextHoldsOnlyTheAlphabet) {
    // Some serial gives a signature whose text holds "//"; a no-break space in its place keeps the length.
    for (std::uint64_t serial = 1; serial < 100000; ++serial) {
        // Payloads differ only in serial, so each gives a different signature to search for "//".
        const std::string payload = publisher::catalog_payload(test::sample_catalog("stable", {}, serial));
        const std::string signature =
            encode_standard_base64(publisher::sign_message(m_signing_key, with_prefix(payload)));
        const std::size_t slashes = signature.find("//");
        if (slashes == std::string::npos) continue;
        const std::string payload_base64 = encode_standard_base64(bytes_of(payload));
        // The untouched envelope verifies first, so the later refusal comes only from the replaced
        // characters.
        ASSERT_TRUE(verify(publisher::envelope_text(m_key.key_id, payload_base64, signature)));
        const std::string replaced = std::string(signature).replace(slashes, 2, "\xc2\xa0");
        EXPECT_EQ(verify(publisher::envelope_text(m_key.key_id, payload_base64, replaced)).error(),
                  invalid_catalog_message(envelope_reason::signature_mismatch));
        // One matching serial is enough.
        return;
    }
    // Reached only when none of the serials 1 to 99999 gave a signature text holding "//".
    FAIL() << "no signature with \"//\" found";
}

TEST_F(VerifyCatalogEnvelope, EarliestStepWins) {
    // "AAAA" decodes to 3 bytes, so on its own this envelope would fail only at the signature
    // step.
    const std::string bad_signature = with_field("signature", "AAAA");
    std::string oversized = bad_signature;
    // Appending max_envelope_size spaces puts the text over the limit whatever its length; the
    // size message wins over the bad signature, so size is checked before anything is read.
    oversized.append(max_envelope_size, ' ');
    EXPECT_EQ(verify(oversized).error(), catalog_too_large_message());

    Json wrong_format_bad_payload = Json::parse(bad_signature);
    // Both format and payload are wrong, and the format reason is reported, so the format is
    // checked before the payload is decoded.
    wrong_format_bad_payload["format"] = "quorvex-katalog";
    wrong_format_bad_payload["payload"] = "not base64";
    EXPECT_EQ(verify(wrong_format_bad_payload.dump()).error(),
              invalid_catalog_message(envelope_reason::unknown_format));

    Json bad_payload = Json::parse(bad_signature);
    // With a good format, undecodable base64 is reported before the signature is checked.
    bad_payload["payload"] = "not base64";
    EXPECT_EQ(verify(bad_payload.dump()).error(),
              invalid_catalog_message(envelope_reason::unreadable_content));

    // A forged body costs no JSON reading: a payload that is no catalog still reports the signature.
    const std::string not_json = "no JSON";
    // The payload "no JSON" would be unreadable content, yet the mismatch is reported, so the
    // signature is checked before the payload is parsed as JSON.
    EXPECT_EQ(verify(envelope(not_json, Signature{}, m_key.key_id)).error(),
              invalid_catalog_message(envelope_reason::signature_mismatch));
}

TEST_F(VerifyCatalogEnvelope, SizeLimitIsInclusive) {
    const std::string good = signed_envelope(m_payload);
    // The good envelope must be shorter than the limit so padding can bring it to exactly the
    // limit.
    ASSERT_LT(good.size(), max_envelope_size);
    std::string at_limit = good;
    // Trailing whitespace after the JSON is allowed, so padding with spaces changes only the size.
    at_limit.resize(max_envelope_size, ' ');
    EXPECT_TRUE(verify(at_limit));
    // One byte past max_envelope_size gives the size message instead of a catalog.
    const auto above = verify(at_limit + " ");
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error(), catalog_too_large_message());
}

TEST_F(VerifyCatalogEnvelope, StrictSignatureRules) {
    const std::string message = with_prefix(m_payload);

    // S + L: same value modulo L, so the plain equation still holds.
    constexpr std::array<unsigned char, 32> group_order = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Adds group_order to the S half (bytes 32 to 63) of a valid signature as 32-byte
    // little-endian numbers, carrying between bytes.
    Signature malleated = publisher::sign_message(m_signing_key, message);
    unsigned carry = 0;
    for (std::size_t index = 0; index < 32; ++index) {
        const unsigned sum = malleated[32 + index] + group_order[index] + carry;
        malleated[32 + index] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
    }
    // No carry leaves the top byte, so S + L still fits in 32 bytes and the signature keeps its
    // length.
    ASSERT_EQ(carry, 0u);
    // The verifier refuses this second encoding of the same S even though the plain equation
    // holds.
    EXPECT_EQ(verify(envelope(m_payload, malleated, m_key.key_id)).error(),
              invalid_catalog_message(envelope_reason::signature_mismatch));

    // R the neutral element (small order) and S = k a: [S]B - [k]A is R, yet the signature is refused.
    std::array<unsigned char, 32> secret_scalar{};
    // Turns the Ed25519 secret key into its secret scalar, whose multiple of the base point is the
    // public key; the equality check further down relies on that.
    ASSERT_EQ(crypto_sign_ed25519_sk_to_curve25519(secret_scalar.data(), m_signing_key.secret_key.data()), 0);
    std::array<unsigned char, 64> wide{};
    std::copy(secret_scalar.begin(), secret_scalar.end(), wide.begin());
    std::array<unsigned char, 32> a{};
    // scalar_reduce takes 64 bytes, so the scalar is zero-padded into wide and reduced modulo the
    // group order.
    crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
    Signature small_order_r{};
    // A 32-byte R that encodes y = 1 with the sign bit clear, which is the neutral element named
    // in the comment above.
    small_order_r[0] = 1;
    crypto_hash_sha512_state state;
    // k = SHA-512(R || A || message) reduced modulo the group order, the Ed25519 challenge, hashed
    // over the prefixed message the verifier uses.
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, small_order_r.data(), 32);
    crypto_hash_sha512_update(&state, m_key.public_key.data(), 32);
    crypto_hash_sha512_update(&state, bytes_of(message).data(), message.size());
    crypto_hash_sha512_final(&state, wide.data());
    std::array<unsigned char, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), wide.data());
    // S = k·a modulo the group order, written into the second half of the signature.
    crypto_core_ed25519_scalar_mul(small_order_r.data() + 32, k.data(), a.data());
    std::array<unsigned char, 32> s_b{}, k_a{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), small_order_r.data() + 32), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), m_key.public_key.data()), 0);
    // [S]B equals [k]A, so [S]B = R + [k]A holds with R neutral; the refusal that follows must
    // come from a rule against small-order R.
    ASSERT_EQ(s_b, k_a);
    EXPECT_EQ(verify(envelope(m_payload, small_order_r, m_key.key_id)).error(),
              invalid_catalog_message(envelope_reason::signature_mismatch));

    // A the neutral element: R = [S]B satisfies the plain equation for every message.
    VerificationKey neutral_key;
    // A public key encoding y = 1, the neutral element.
    neutral_key.public_key[0] = 1;
    // The key id is derived from these bytes, so the key file below names the key correctly.
    neutral_key.key_id = key_id_for(neutral_key.public_key);
    // The key loader accepts the neutral element, so the refusal below must come from the
    // signature check itself.
    ASSERT_TRUE(load_verification_key(R"({"format":"quorvex-public-key","keyId":")" + neutral_key.key_id +
                                      R"(","publicKey":")" + encode_standard_base64(neutral_key.public_key) +
                                      R"("})"));
    Signature forged{};
    // S = 5 and R = [5]B; with A neutral, [k]A is neutral for every k, so [S]B = R + [k]A holds
    // for any message.
    forged[32] = 5;
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged.data(), forged.data() + 32), 0);
    EXPECT_EQ(verify_catalog_envelope(envelope(m_payload, forged, neutral_key.key_id), neutral_key, "stable")
                  .error(),
              invalid_catalog_message(envelope_reason::signature_mismatch));
}

// These are the texts users see; changing a message means changing its expected string here too.
TEST(EnvelopeMessages, ExactTexts) {
    EXPECT_EQ(catalog_too_large_message(), "Ungültiger Katalog: zu groß");
    EXPECT_EQ(invalid_catalog_message(envelope_reason::unreadable_file),
              "Ungültiger Katalog: keine lesbare Datei");
    EXPECT_EQ(invalid_catalog_message(envelope_reason::unknown_format),
              "Ungültiger Katalog: unbekanntes Format");
    EXPECT_EQ(invalid_catalog_message(envelope_reason::unreadable_content),
              "Ungültiger Katalog: Inhalt nicht lesbar");
    EXPECT_EQ(invalid_catalog_message(envelope_reason::signature_mismatch),
              "Ungültiger Katalog: Die Signatur stimmt nicht.");
    EXPECT_EQ(invalid_catalog_message(content_label::wrong_channel), "Ungültiger Katalog: falscher Kanal");
}

}  // namespace
}  // namespace quorvex
