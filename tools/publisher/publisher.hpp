#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/records.hpp"

// The publisher's side of the catalog: key pairs, payloads and signed envelopes. Used by the
// publisher tool and by tests and the demo; never linked into the launcher.
namespace quorvex::publisher {

inline constexpr std::string_view secret_key_file_format = "quorvex-secret-key";
// What `check_envelope` answers when the launcher would accept the envelope.
inline constexpr std::string_view check_passed = "ok";

struct SigningKey {
    std::array<unsigned char, 64> secret_key{};  // libsodium's seed-and-public-key form
    std::array<unsigned char, 32> public_key{};
    std::string key_id;  // first 16 lowercase hex digits of SHA-256(public_key)
};

SigningKey make_signing_key();
// The development key pair kept in tools/dev-keys (demo and tests only). A missing or damaged file
// there is a broken checkout: the process ends with a message on standard error.
SigningKey development_signing_key();
// Reads a secret key file as written by secret_key_file_text.
std::expected<SigningKey, std::string> read_secret_key_file(std::string_view text);
std::string secret_key_file_text(const SigningKey& key);
// The public key file the launcher embeds (object form, one member per line, final line feed).
std::string key_file_text(const SigningKey& key);

// The catalog payload JSON for a Catalog (object form, two-space pretty printing). Bytes that are
// not UTF-8 are replaced; a payload with such bytes must be written by hand.
std::string catalog_payload(const Catalog& catalog);

// The detached Ed25519 signature of any message.
std::array<unsigned char, 64> sign_message(const SigningKey& key, std::string_view message);

enum class EnvelopeForm { object, array };
// An envelope of the given field texts, written as they are (the version as the number 1).
std::string envelope_text(std::string_view key_id, std::string_view payload_base64,
                          std::string_view signature_base64, EnvelopeForm form = EnvelopeForm::object);
// Signs "quorvex-catalog-v1\n" + payload and wraps it in an envelope.
std::string sign_envelope(const SigningKey& key, std::string_view payload,
                          EnvelopeForm form = EnvelopeForm::object);

// What the launcher would say of `envelope` with `key_file` built in, asking for `channel`:
// check_passed, or the launcher's own message.
std::string check_envelope(std::string_view envelope, std::string_view key_file, std::string_view channel);

}  // namespace quorvex::publisher
