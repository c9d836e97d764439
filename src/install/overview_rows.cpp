/*
 * Yields one AppRow per catalog app on demand, skipping the application's own entry and any app
 * the visibility policy rejects. Each row combines the catalog release with the app's uninstall
 * entry. The process list behind the running flag is taken at most once per OverviewRows.
 */
#include "install/overview_rows.hpp"

#include <algorithm>
#include <utility>

#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "platform/processes.hpp"

namespace quorvex {

AppRow OverviewRows::make_row(const App& app) {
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
    // running and canUninstall are set only for an installed app; for any other app they are left
    // as the row was initialised.
    if (entry) {
        row.running = is_running(app.detect.processName);
        row.canUninstall = entry->uninstaller.has_value();
    }
    return row;
}

bool OverviewRows::is_running(std::string_view process_name) {
    if (!m_processes_listed) {
        // One list for the whole overview: the rows are built under the catalog lock, which every refresh
        // and lookup waits for. A failed list counts as nothing running; its text does not reach the
        // overview.
        m_processes_listed = true;
        // Because the flag is set before the snapshot is taken, a failed snapshot is not retried
        // within this OverviewRows.
        if (const auto snapshot = platform::take_process_snapshot()) {
            m_process_names.emplace();
            for (auto name = snapshot->first(); name; name = snapshot->next()) {
                m_process_names->push_back(*std::move(name));
            }
        }
    }
    if (!m_process_names) return false;
    return std::ranges::any_of(
        *m_process_names, [&](const std::string& name) { return process_names_equal(name, process_name); });
}

OverviewRows::OverviewRows(const Catalog* catalog, VisibilityPolicy policy)
    : m_catalog(catalog), m_policy(std::move(policy)) {}

std::optional<AppRow> OverviewRows::next() {
    // A null catalog yields no rows.
    if (m_catalog == nullptr) {
        return std::nullopt;
    }
    while (m_next_index < m_catalog->apps.size()) {
        // The index advances before the filter, so a skipped app is never visited again and each
        // call resumes after the last app it looked at.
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
