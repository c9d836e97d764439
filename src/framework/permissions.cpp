/*
 * Turns capability declarations into a command grant table and checks calls against it.
 * resolve_grants looks up each "key:identifier" reference in the manifests and files the
 * capability's window list under every allowed and every denied command. is_call_allowed first
 * requires the page's full origin to equal the application's own, then lets a matching deny win
 * over any allow.
 */
#include "framework/permissions.hpp"

#include <algorithm>

namespace quorvex::framework {

namespace {

const Permission* find_permission(const std::vector<Manifest>& manifests, std::string_view reference) {
    // Split at the first colon, so "fs:read" gives the key "fs" and the identifier "read"; a
    // reference without a colon, or with an unknown key or identifier, resolves to nothing and is
    // skipped.
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos) {
        return nullptr;
    }
    const std::string_view key = reference.substr(0, colon);
    const std::string_view identifier = reference.substr(colon + 1);
    for (const Manifest& manifest : manifests) {
        if (manifest.key != key) {
            continue;
        }
        for (const Permission& permission : manifest.permissions) {
            if (permission.identifier == identifier) {
                return &permission;
            }
        }
    }
    return nullptr;
}

// True when any grant lists the window's label exactly.
bool grant_matches(const std::vector<Grant>& grants, std::string_view window_label) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
    });
}

}  // namespace

GrantTable resolve_grants(const std::vector<Manifest>& manifests,
                          const std::vector<Capability>& capabilities) {
    GrantTable table;
    for (const Capability& capability : capabilities) {
        for (const std::string& reference : capability.permissions) {
            const Permission* permission = find_permission(manifests, reference);
            if (permission == nullptr) {
                continue;
            }
            for (const std::string& command : permission->allowed_commands) {
                table.allowed[command].push_back(Grant{capability.windows});
            }
            for (const std::string& command : permission->denied_commands) {
                table.denied[command].push_back(Grant{capability.windows});
            }
        }
    }
    return table;
}

bool is_call_allowed(const GrantTable& grants, std::string_view command, std::string_view window_label,
                     const ParsedUrl& page, const ParsedUrl& own_origin) {
    // Every grant is for local pages only, and the origin is compared in full: a page at another
    // scheme or port on the same host name is not the application's own.
    if (!same_origin(page, own_origin)) {
        return false;
    }
    if (const auto denied = grants.denied.find(command);
        denied != grants.denied.end() && grant_matches(denied->second, window_label)) {
        return false;
    }
    const auto allowed = grants.allowed.find(command);
    // A command with no entry, or with no entry for this window, is refused, so refusal is the
    // default.
    return allowed != grants.allowed.end() && grant_matches(allowed->second, window_label);
}

}  // namespace quorvex::framework
