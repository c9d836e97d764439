/*
 * Maps an installed version text and a catalog release to an AppStatus, and maps each status to
 * its fixed display text.
 */
#include "install/app_status.hpp"

#include "catalog/version.hpp"

namespace quorvex {

std::string_view app_status_text(AppStatus status) {
    switch (status) {
        case AppStatus::not_installed:
            return "notInstalled";
        case AppStatus::current:
            return "current";
        case AppStatus::update:
            return "update";
        case AppStatus::mandatory:
            return "mandatory";
        case AppStatus::newer:
            return "newer";
        case AppStatus::unknown:
            return "unknown";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

AppStatus app_install_status(const std::optional<std::string>& installed, const Release& release) {
    if (!installed) {
        return AppStatus::not_installed;
    }
    const auto installed_version = parse_version(*installed);
    const auto offered_version = parse_version(release.version);
    // If either version fails to parse, the result is unknown before any comparison is made.
    if (!installed_version || !offered_version) {
        return AppStatus::unknown;
    }
    if (*installed_version > *offered_version) {
        return AppStatus::newer;
    }
    if (*installed_version == *offered_version) {
        return AppStatus::current;
    }
    if (!release.minimumVersion) {
        return AppStatus::update;
    }
    const auto minimum_version = parse_version(*release.minimumVersion);
    // An unparsable minimum version is ignored, so the result falls back to update rather than
    // mandatory. Mandatory needs the installed version to be strictly below a minimum that did
    // parse.
    if (minimum_version && *installed_version < *minimum_version) {
        return AppStatus::mandatory;
    }
    return AppStatus::update;
}

}  // namespace quorvex
