#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "install/overview_rows.hpp"

namespace quorvex {

inline constexpr std::string_view no_catalog_loaded_message = "Noch kein Katalog geladen.";
inline constexpr std::string_view faulty_policy_warning =
    "Die Vorgabe deines Administrators ist fehlerhaft. Es werden keine Apps angezeigt.";

// The launcher's own update offer as the overview reports it.
struct SelfUpdateEntry {
    std::string version;
    std::string notes;
    bool mandatory = false;
    bool possible = false;
};

// The page's one read of the system's state, fields in the order of the answer.
struct Overview {
    std::string channel;
    bool online = false;
    std::optional<std::string> warning;
    bool restricted = false;
    bool busy = false;
    std::vector<AppRow> apps;
    std::string ownVersion;
    std::optional<SelfUpdateEntry> selfUpdate;
    std::optional<Notice> notice;
};

// The `overview` command; `running_version` is the application's package version.
std::expected<Overview, std::string> overview(AppState& state, std::string_view running_version,
                                              bool refresh);

// The answer as compact JSON, keys in the order above.
std::string overview_json(const Overview& overview);

}  // namespace quorvex
