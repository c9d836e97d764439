#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "catalog/verification_key.hpp"

namespace quorvex {

// Bodies above this size are refused, also while they are still being downloaded.
inline constexpr std::size_t max_envelope_size = 524'288;

// The catalog message for a body above max_envelope_size ("Ungültiger Katalog: zu groß").
std::string catalog_too_large_message();

// The one gate through which catalog data enters: size, envelope, base64, key id, strict Ed25519,
// payload reading and content rules, in this order. Result the catalog or the German message.
std::expected<Catalog, std::string> verify_catalog_envelope(std::string_view body, const VerificationKey& key,
                                                            std::string_view channel);

}  // namespace quorvex
