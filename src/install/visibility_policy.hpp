#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace quorvex {

// The administrator's restriction of the apps the launcher shows and acts on. `ids` is used only
// when `kind` is Restricted; it is ordered by bytes.
struct VisibilityPolicy {
    enum class Kind { Unrestricted, Restricted, Faulty };
    Kind kind = Kind::Unrestricted;
    std::set<std::string> ids;
};

// Where the policy lives below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view policy_key_path = R"(SOFTWARE\Policies\Quorvex)";
inline constexpr std::string_view policy_value_name = "VisibleApps";

// Unrestricted admits every id, Restricted the ids of its set (compared byte for byte), Faulty none.
bool policy_admits(const VisibilityPolicy& policy, std::string_view id);

// Reads the machine's policy. Never fails: no key or no value is Unrestricted, every other failure
// and every broken rule is Faulty.
VisibilityPolicy read_visibility_policy();

// The policy for the outcome of reading the value (opening the key included): not found is
// Unrestricted, another failure Faulty, and the data is judged by its type.
VisibilityPolicy visibility_policy_from_registry(
    const std::expected<platform::RegistryValue, platform::RegistryError>& outcome);

// The next entry of a comma-separated text, trimmed of white space; empty pieces are skipped.
// `remaining` moves past what was read; nothing once no entry is left.
std::optional<std::string> next_policy_entry(std::string_view& remaining);

}  // namespace quorvex
