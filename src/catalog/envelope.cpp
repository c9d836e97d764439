#include "catalog/envelope.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "catalog/base64.hpp"
#include "catalog/catalog_reader.hpp"
#include "catalog/content_rules.hpp"
#include "catalog/sodium_library.hpp"
#include "catalog/strict_json.hpp"

namespace quorvex {
namespace {

constexpr std::size_t signature_length = crypto_sign_BYTES;

std::unexpected<std::string> fail(std::string_view reason) {
    return std::unexpected(invalid_catalog_message(reason));
}

}  // namespace

std::optional<Envelope> parse_envelope(std::string_view body) {
    static constexpr std::array<std::string_view, 5> fields = {"format", "version", "keyId", "payload",
                                                               "signature"};
    json::StrictReader reader(body);
    Envelope envelope;
    const bool read = json::read_whole_record(reader, fields, 0, [&](std::size_t index) {
        switch (index) {
            case 0:
                return reader.read_string(envelope.format);
            case 1:
                return json::read_u32(reader, envelope.version);
            case 2:
                return reader.read_string(envelope.keyId);
            case 3:
                return reader.read_string(envelope.payload);
            default:
                return reader.read_string(envelope.signature);
        }
    });
    if (!read || !reader.finish()) return std::nullopt;
    return envelope;
}

std::string invalid_catalog_message(std::string_view reason) {
    std::string message(invalid_catalog_prefix);
    message.append(reason);
    return message;
}

std::string catalog_too_large_message() {
    return invalid_catalog_message(envelope_reason::too_large);
}

std::expected<Catalog, std::string> verify_catalog_envelope(std::string_view body, const VerificationKey& key,
                                                            std::string_view channel) {
    if (body.size() > max_envelope_size) return fail(envelope_reason::too_large);

    const std::optional<Envelope> envelope = parse_envelope(body);
    if (!envelope) return fail(envelope_reason::unreadable_file);
    if (envelope->format != envelope_format || envelope->version != envelope_version) {
        return fail(envelope_reason::unknown_format);
    }

    // The payload is decoded straight behind the prefix, so the signed message needs no second copy.
    std::vector<unsigned char> message(signed_message_prefix.size() +
                                       decoded_length_bound(envelope->payload.size()));
    std::copy(signed_message_prefix.begin(), signed_message_prefix.end(), message.begin());
    const std::optional<std::size_t> payload_length = decode_standard_base64_into(
        envelope->payload, std::span(message).subspan(signed_message_prefix.size()));
    if (!payload_length) return fail(envelope_reason::unreadable_content);
    message.resize(signed_message_prefix.size() + *payload_length);

    // Room for one byte more than a signature tells a longer one from an exact fit.
    std::array<unsigned char, signature_length + 1> signature{};
    const std::optional<std::size_t> signature_size =
        decode_standard_base64_into(envelope->signature, signature);
    if (!signature_size || *signature_size != signature_length)
        return fail(envelope_reason::signature_mismatch);

    // A foreign key id is refused before any curve arithmetic is spent on it.
    if (envelope->keyId != key.key_id) return fail(envelope_reason::signature_mismatch);

    // libsodium's check is the strict one: S below L, R and A not of small order, A canonical, and the
    // encoding of [S]B - [k]A equal to R byte for byte.
    if (!sodium_ready() || crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                                       key.public_key.data()) != 0) {
        return fail(envelope_reason::signature_mismatch);
    }

    const std::string_view payload(
        reinterpret_cast<const char*>(message.data()) + signed_message_prefix.size(), *payload_length);
    std::optional<Catalog> catalog = parse_catalog(payload);
    if (!catalog) return fail(envelope_reason::unreadable_content);
    if (const std::optional<std::string_view> label = validate_catalog(*catalog, channel))
        return fail(*label);
    return std::move(*catalog);
}

}  // namespace quorvex
