/*
 * Turns the administrator's registry value into a visibility policy and answers whether an app id
 * passes it. The raw data is decoded from UTF-16LE and stripped of trailing NULs, then split by
 * its type: a multi-string into its strings, a plain string at its commas. Each piece is trimmed
 * and empty pieces are dropped. A single invalid id makes the whole policy Faulty, which admits
 * nothing.
 */
#include "install/visibility_policy.hpp"

#include <vector>

#include "catalog/content_rules.hpp"
#include "platform/text.hpp"

namespace quorvex {

namespace {

VisibilityPolicy faulty() {
    return {.kind = VisibilityPolicy::Kind::Faulty, .ids = {}};
}

}  // namespace

bool policy_admits(const VisibilityPolicy& policy, std::string_view id) {
    switch (policy.kind) {
        case VisibilityPolicy::Kind::Unrestricted:
            return true;
        case VisibilityPolicy::Kind::Restricted:
            return policy.ids.contains(std::string(id));
        case VisibilityPolicy::Kind::Faulty:
            return false;
    }
    // Reached only for a kind outside the three enumerators, and it admits nothing.
    return false;
}

std::optional<std::string> next_policy_entry(std::string_view& remaining) {
    while (!remaining.empty()) {
        const std::size_t comma = remaining.find(',');
        const std::string_view piece = remaining.substr(0, comma);
        // Without a comma, the whole rest is the piece and nothing remains. For example, " a, ,b"
        // first yields "a", then skips the blank piece and yields "b".
        remaining = comma == std::string_view::npos ? std::string_view{} : remaining.substr(comma + 1);
        const std::string_view entry = platform::trim_white_space(piece);
        if (!entry.empty()) {
            return std::string(entry);
        }
    }
    return std::nullopt;
}

VisibilityPolicy visibility_policy_from_registry(
    const std::expected<platform::RegistryValue, platform::RegistryError>& outcome) {
    if (!outcome) {
        // Only a missing key or value means no restriction; any other read failure admits nothing.
        return outcome.error() == platform::RegistryError::not_found ? VisibilityPolicy{} : faulty();
    }
    std::vector<std::string> entries;
    const std::string text = platform::decode_utf16le(outcome->data);
    const std::string_view content = platform::without_trailing_nuls(text);
    if (outcome->type == platform::registry_type::multi_sz) {
        for (const std::string& piece : platform::split_multi_string(content)) {
            if (const std::string_view entry = platform::trim_white_space(piece); !entry.empty()) {
                entries.emplace_back(entry);
            }
        }
    } else if (outcome->type == platform::registry_type::sz) {
        std::string_view remaining = content;
        while (auto entry = next_policy_entry(remaining)) {
            entries.push_back(std::move(*entry));
        }
    } else {
        return faulty();
    }
    // An empty or all-blank value gives Restricted with no ids, so no app passes.
    VisibilityPolicy policy{.kind = VisibilityPolicy::Kind::Restricted, .ids = {}};
    for (std::string& entry : entries) {
        if (!is_valid_app_id(entry)) {
            return faulty();
        }
        policy.ids.insert(std::move(entry));
    }
    return policy;
}

VisibilityPolicy read_visibility_policy() {
    return visibility_policy_from_registry(platform::read_registry_value(
        platform::RegistryRoot::local_machine, policy_key_path, policy_value_name));
}

}  // namespace quorvex
