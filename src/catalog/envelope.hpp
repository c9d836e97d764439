#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "catalog/verification_key.hpp"

namespace quorvex {

// Bodies above this size are refused, also while they are still being downloaded.
inline constexpr std::size_t max_envelope_size = 524'288;

inline constexpr std::string_view envelope_format = "quorvex-catalog";
inline constexpr std::uint32_t envelope_version = 1;
// The signature covers this prefix followed by the decoded payload bytes.
inline constexpr std::string_view signed_message_prefix = "quorvex-catalog-v1\n";

// Every message of the envelope check is this prefix followed by a reason.
inline constexpr std::string_view invalid_catalog_prefix = "Ungültiger Katalog: ";

// The reasons of the envelope check; a broken content rule gives its own label instead.
namespace envelope_reason {
inline constexpr std::string_view too_large = "zu groß";
inline constexpr std::string_view unreadable_file = "keine lesbare Datei";
inline constexpr std::string_view unknown_format = "unbekanntes Format";
inline constexpr std::string_view unreadable_content = "Inhalt nicht lesbar";
inline constexpr std::string_view signature_mismatch = "Die Signatur stimmt nicht.";
}  // namespace envelope_reason

// The signed catalog body, fields in declaration order (the order of the array form).
struct Envelope {
    std::string format;
    std::uint32_t version = 0;
    std::string keyId;
    std::string payload;    // standard base64 of the catalog payload
    std::string signature;  // standard base64 of the 64-byte Ed25519 signature
};

// Reads an envelope by the strict reading rules, without judging its contents.
std::optional<Envelope> parse_envelope(std::string_view body);

// "Ungültiger Katalog: " followed by the reason.
std::string invalid_catalog_message(std::string_view reason);

// The catalog message for a body above max_envelope_size ("Ungültiger Katalog: zu groß").
std::string catalog_too_large_message();

// The one gate through which catalog data enters: size, envelope, base64, key id, strict Ed25519,
// payload reading and content rules, in this order. Result the catalog or the German message.
std::expected<Catalog, std::string> verify_catalog_envelope(std::string_view body, const VerificationKey& key,
                                                            std::string_view channel);

}  // namespace quorvex
