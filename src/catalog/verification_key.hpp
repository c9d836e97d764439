#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr std::string_view invalid_built_in_key_message = "Der eingebaute Update-Schlüssel ist ungültig.";

// The one publisher key the launcher trusts; built once at start-up and only read afterwards.
struct VerificationKey {
    std::string key_id;                         // 16 lowercase hex digits
    std::array<unsigned char, 32> public_key{};  // checked to decode to a curve point
};

std::expected<VerificationKey, std::string> load_verification_key(std::string_view key_file);

}  // namespace quorvex
