/*
 * Builds the publisher's half of the catalog format with libsodium and nlohmann JSON: Ed25519 key
 * pairs, their secret and public key files, catalog payload text and signed envelopes. A secret
 * key file stores only the 32-byte seed, and read_secret_key_file rebuilds the pair from it,
 * refusing the file unless the stored publicKey and keyId match the rebuilt ones. sign_envelope
 * signs the prefix plus the payload but stores only the payload, base64-encoded, beside the
 * signature and key id. check_envelope does no checking of its own: it calls the catalog library's
 * key loading and envelope verification, so its answer is the launcher's.
 */
#include "publisher.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "catalog/base64.hpp"
#include "catalog/envelope.hpp"
#include "catalog/sodium_library.hpp"
#include "catalog/verification_key.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quorvex::publisher {
namespace {

using Json = nlohmann::ordered_json;

// Written as the first member of every secret key file; read_secret_key_file never reads it, so
// editing it leaves the key valid.
constexpr std::string_view secret_key_comment =
    "Secret signing key of the catalog publisher. Whoever holds it can sign catalogs the launcher trusts.";

// Ends the process instead of returning, so no key is made, read or used with an uninitialised
// libsodium, and callers need no error path.
void require_sodium() {
    if (!sodium_ready()) {
        std::fputs("libsodium cannot be initialised\n", stderr);
        std::abort();
    }
}

// A view over the same bytes, not a copy: it is valid only while `text` is.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// ordered_json keeps insertion order, so members come out in the order the builders list them;
// indent of 2, non-ASCII kept as UTF-8, invalid UTF-8 replaced instead of throwing, and a final
// line feed added.
std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// An absent minimumVersion is written as null, so the member is present in every app.
Json app_json(const App& app) {
    const Release& release = app.release;
    Json minimum_version = nullptr;
    if (release.minimumVersion) minimum_version = *release.minimumVersion;
    return Json{
        {"id", app.id},
        {"name", app.name},
        {"description", app.description},
        {"installer", app.installer},
        {"detect", Json{{"uninstallKey", app.detect.uninstallKey}, {"processName", app.detect.processName}}},
        {"release", Json{{"version", release.version},
                         {"notes", release.notes},
                         {"publishedAt", release.publishedAt},
                         {"minimumVersion", minimum_version},
                         {"file", Json{{"path", release.file.path},
                                       {"size", release.file.size},
                                       {"sha256", release.file.sha256}}}}},
    };
}

// Null when the member is missing or is not a string; the pointer points into `object` and is
// valid only as long as it is.
const std::string* string_member(const Json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return nullptr;
    return member->get_ptr<const std::string*>();
}

}  // namespace

SigningKey make_signing_key() {
    require_sodium();
    SigningKey key;
    // libsodium fills the 64-byte secret key as seed followed by public key, which
    // secret_key_file_text relies on.
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    key.key_id = key_id_for(key.public_key);
    return key;
}

SigningKey development_signing_key() {
    const auto text = platform::read_file(platform::path_from_utf8(QUORVEX_DEVELOPMENT_SECRET_KEY_FILE));
    // Either failure, an unreadable file or a refused one, ends the process naming the file and
    // the reason.
    std::expected<SigningKey, std::string> key =
        text ? read_secret_key_file(*text) : std::unexpected(platform::error_code_text(text.error()));
    if (!key) {
        std::fprintf(stderr, "development key %s: %s\n", QUORVEX_DEVELOPMENT_SECRET_KEY_FILE,
                     key.error().c_str());
        std::abort();
    }
    return std::move(*key);
}

std::expected<SigningKey, std::string> read_secret_key_file(std::string_view text) {
    require_sodium();
    // Parses without exceptions: malformed JSON yields a discarded value, reported like any
    // non-object.
    const Json file = Json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return std::unexpected("not a JSON object");
    const std::string* format = string_member(file, "format");
    const std::string* key_id = string_member(file, "keyId");
    const std::string* seed_text = string_member(file, "seed");
    const std::string* public_key_text = string_member(file, "publicKey");
    if (format == nullptr || key_id == nullptr || seed_text == nullptr || public_key_text == nullptr) {
        return std::unexpected("format, keyId, seed and publicKey must be texts");
    }
    if (*format != secret_key_file_format) return std::unexpected("not a secret key file");
    // A seed decoding to, say, 31 or 64 bytes is refused; only exactly crypto_sign_SEEDBYTES (32)
    // passes.
    const std::optional<std::vector<unsigned char>> seed = decode_standard_base64(*seed_text);
    if (!seed || seed->size() != crypto_sign_SEEDBYTES)
        return std::unexpected("seed is not 32 bytes of base64");

    SigningKey key;
    // The pair is rebuilt from the seed alone, so publicKey and keyId are only cross-checks;
    // publicKey is compared as base64 text, so it must match the encoder's output exactly.
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed->data());
    key.key_id = key_id_for(key.public_key);
    if (*public_key_text != encode_standard_base64(key.public_key)) {
        return std::unexpected("publicKey does not belong to the seed");
    }
    if (*key_id != key.key_id) return std::unexpected("keyId does not belong to the key");
    return key;
}

std::string secret_key_file_text(const SigningKey& key) {
    // The first 32 bytes of libsodium's secret key are the seed; only they are stored, and the
    // public half is written separately.
    const std::span<const unsigned char> seed(key.secret_key.data(), crypto_sign_SEEDBYTES);
    return pretty(Json{{"comment", secret_key_comment},
                       {"format", secret_key_file_format},
                       {"keyId", key.key_id},
                       {"seed", encode_standard_base64(seed)},
                       {"publicKey", encode_standard_base64(key.public_key)}});
}

std::string key_file_text(const SigningKey& key) {
    return pretty(Json{{"format", key_file_format},
                       {"keyId", key.key_id},
                       {"publicKey", encode_standard_base64(key.public_key)}});
}

std::string catalog_payload(const Catalog& catalog) {
    Json apps = Json::array();
    // Apps keep the catalog's order; an empty list is written as [].
    for (const App& app : catalog.apps) apps.push_back(app_json(app));
    return pretty(Json{{"schema", catalog.schema},
                       {"channel", catalog.channel},
                       {"serial", catalog.serial},
                       {"apps", apps}});
}

std::array<unsigned char, 64> sign_message(const SigningKey& key, std::string_view message) {
    require_sodium();
    std::array<unsigned char, 64> signature{};
    const std::span<const unsigned char> bytes = bytes_of(message);
    // libsodium accepts a null length pointer here; a detached Ed25519 signature is 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), key.secret_key.data());
    return signature;
}

std::string envelope_text(std::string_view key_id, std::string_view payload_base64,
                          std::string_view signature_base64, EnvelopeForm form) {
    // The array form carries the same five fields by position, in the object form's member order.
    if (form == EnvelopeForm::array) {
        return pretty(
            Json::array({envelope_format, envelope_version, key_id, payload_base64, signature_base64}));
    }
    return pretty(Json{{"format", envelope_format},
                       {"version", envelope_version},
                       {"keyId", key_id},
                       {"payload", payload_base64},
                       {"signature", signature_base64}});
}

std::string sign_envelope(const SigningKey& key, std::string_view payload, EnvelopeForm form) {
    // The prefix is signed but not stored: a verifier must prepend the same prefix to the decoded
    // payload, so the two sides must share signed_message_prefix.
    std::string message(signed_message_prefix);
    message.append(payload);
    return envelope_text(key.key_id, encode_standard_base64(bytes_of(payload)),
                         encode_standard_base64(sign_message(key, message)), form);
}

// The key file is checked first, and the envelope is verified only against a key that loaded; the
// verified catalog is dropped, since only success matters here.
std::string check_envelope(std::string_view envelope, std::string_view key_file, std::string_view channel) {
    const std::expected<VerificationKey, std::string> key = load_verification_key(key_file);
    if (!key) return key.error();
    const std::expected<Catalog, std::string> catalog = verify_catalog_envelope(envelope, *key, channel);
    if (!catalog) return catalog.error();
    return std::string(check_passed);
}

}  // namespace quorvex::publisher
