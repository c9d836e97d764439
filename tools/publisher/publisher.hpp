#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/records.hpp"

// The publisher's side of the catalog: key pairs, payloads and signed envelopes. Used by the
// publisher tool and by tests and the demo; never linked into the launcher.
namespace quorvex::publisher {

struct SigningKey {
    std::array<unsigned char, 64> secret_key{};  // libsodium's seed-and-public-key form
    std::array<unsigned char, 32> public_key{};
    std::string key_id;  // first 16 lowercase hex digits of SHA-256(public_key)
};

SigningKey make_signing_key();
// The development key pair kept in tools/dev-keys (demo and tests only).
SigningKey development_signing_key();
// Reads a secret key file as written by secret_key_file_text.
std::expected<SigningKey, std::string> read_secret_key_file(std::string_view text);
std::string secret_key_file_text(const SigningKey& key);
// The public key file the launcher embeds (object form, one member per line, final line feed).
std::string key_file_text(const SigningKey& key);

// The catalog payload JSON for a Catalog (object form, two-space pretty printing).
std::string catalog_payload(const Catalog& catalog);

enum class EnvelopeForm { object, array };
// Signs "quorvex-catalog-v1\n" + payload and wraps it in an envelope.
std::string sign_envelope(const SigningKey& key, std::string_view payload,
                          EnvelopeForm form = EnvelopeForm::object);

}  // namespace quorvex::publisher
