#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"

namespace quorvex {

inline constexpr std::string_view self_update_start_failed_message =
    "Das Update lässt sich nicht starten: {}";

// The launcher's own update, as offered by its catalog entry.
struct SelfUpdateOffer {
    std::string version;
    std::string notes;
    bool mandatory = false;
};

// An offer when the entry's release is a version above the running one; mandatory when the running version is
// below the release's minimum.
std::optional<SelfUpdateOffer> self_update_offer(const App& app, std::string_view running_version);

// Whether the running program is the installed copy that the launcher's uninstall entry names. Every failure
// on the way gives false.
bool runs_from_installation(const App& app);

// Verifies the launcher's downloaded setup and starts it for a silent update, without waiting for it.
std::expected<void, std::string> start_self_update(const App& app, const std::filesystem::path& installer);

}  // namespace quorvex
