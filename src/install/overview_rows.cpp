#include "install/overview_rows.hpp"

#include <utility>

#include "install/installed_app.hpp"
#include "install/running_check.hpp"

namespace quorvex {

namespace {

AppRow make_row(const App& app) {
    const auto entry = read_uninstall_entry(app.detect);
    AppRow row{
        .id = app.id,
        .name = app.name,
        .description = app.description,
        .version = app.release.version,
        .publishedAt = app.release.publishedAt,
        .notes = app.release.notes,
        .size = app.release.file.size,
        .installed = entry ? std::optional<std::string>(entry->display_version) : std::nullopt,
    };
    row.status = app_install_status(row.installed, app.release);
    if (entry) {
        // A failed check counts as not running; its text does not reach the overview.
        const auto running = is_process_running(app.detect.processName);
        row.running = running.value_or(false);
        row.canUninstall = entry->uninstaller.has_value();
    }
    return row;
}

}  // namespace

OverviewRows::OverviewRows(const Catalog* catalog, VisibilityPolicy policy)
    : m_catalog(catalog), m_policy(std::move(policy)) {}

std::optional<AppRow> OverviewRows::next() {
    if (m_catalog == nullptr) {
        return std::nullopt;
    }
    while (m_next_index < m_catalog->apps.size()) {
        const App& app = m_catalog->apps[m_next_index++];
        if (app.id == own_app_id || !policy_admits(m_policy, app.id)) {
            continue;
        }
        return make_row(app);
    }
    return std::nullopt;
}

OverviewRows overview_rows(const Catalog* catalog, const VisibilityPolicy& policy) {
    return OverviewRows(catalog, policy);
}

}  // namespace quorvex
