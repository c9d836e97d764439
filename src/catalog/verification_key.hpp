#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr std::string_view invalid_built_in_key_message =
    "Der eingebaute Update-Schlüssel ist ungültig.";
inline constexpr std::string_view key_file_format = "quorvex-public-key";

// The key file as read, fields in declaration order (the order of the array form).
struct KeyFile {
    std::string format;
    std::string keyId;
    std::string publicKey;  // standard base64 of the 32 key bytes
};

// The one publisher key the launcher trusts; built once at start-up and only read afterwards.
struct VerificationKey {
    std::string key_id;                          // 16 lowercase hex digits
    std::array<unsigned char, 32> public_key{};  // checked to decode to a curve point
};

// Reads a key file by the strict reading rules, without judging its contents.
std::optional<KeyFile> parse_key_file(std::string_view text);

// The first 16 lowercase hex digits of the SHA-256 digest of the key bytes.
std::string key_id_for(std::span<const unsigned char, 32> public_key);

std::expected<VerificationKey, std::string> load_verification_key(std::string_view key_file);

}  // namespace quorvex
