#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/url.hpp"

// Which page may call which command. A manifest declares permissions (each allows or denies named
// commands); a capability grants some of them to windows for pages of the application's own
// origin; the two resolve into a table keyed by command that every call is checked against.
namespace quorvex::framework {

struct Permission {
    std::string identifier;  // "allow-overview"
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct Manifest {
    std::string key;                      // "__app-acl__"
    std::vector<Permission> permissions;  // ordered by identifier
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;      // exact window labels
    std::vector<std::string> permissions;  // "<manifest key>:<permission identifier>"
};

// One resolved entry: the command may be called from these windows, by pages of the own origin.
struct Grant {
    std::vector<std::string> windows;
};

struct GrantTable {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// Resolves the capabilities' permission references against the manifests. A reference to a
// permission that no manifest holds grants nothing.
GrantTable resolve_grants(const std::vector<Manifest>& manifests,
                          const std::vector<Capability>& capabilities);

// True when a grant allows `command` for the calling window and the calling page is of the
// application's own origin (scheme, host and port), and no grant denies it.
bool is_call_allowed(const GrantTable& grants, std::string_view command, std::string_view window_label,
                     const ParsedUrl& page, const ParsedUrl& own_origin);

}  // namespace quorvex::framework
