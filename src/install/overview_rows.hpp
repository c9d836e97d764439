#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.hpp"
#include "install/app_status.hpp"
#include "install/visibility_policy.hpp"

namespace quorvex {

// One app of the overview: what the catalog offers, what is installed, and what can be done.
struct AppRow {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    std::string publishedAt;
    std::string notes;
    std::uint64_t size = 0;
    std::optional<std::string> installed;
    bool running = false;
    bool canUninstall = false;
    AppStatus status = AppStatus::not_installed;
};

// The rows of the visible apps in catalog order, built one at a time as they are taken; each row reads the
// registry and the file system. The process list is taken once, at the first installed app, and serves every
// row after it. It refers to the catalog and the
// policy it was made from, which must outlive it; the rows themselves own their texts.
class OverviewRows {
public:
    OverviewRows(const Catalog* catalog, VisibilityPolicy policy);

    // The next row, or nothing after the last.
    std::optional<AppRow> next();

    class Iterator {
    public:
        using value_type = AppRow;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(OverviewRows& rows) : m_rows(&rows), m_row(rows.next()) {}
        const AppRow& operator*() const { return *m_row; }
        AppRow& operator*() { return *m_row; }
        Iterator& operator++() {
            m_row = m_rows->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& iterator, std::default_sentinel_t) { return !iterator.m_row; }

    private:
        OverviewRows* m_rows = nullptr;
        std::optional<AppRow> m_row;
    };

    Iterator begin() { return Iterator(*this); }
    std::default_sentinel_t end() { return std::default_sentinel; }

private:
    AppRow make_row(const App& app);
    // Whether a program of this name ran when the process list was taken; false when it could not be taken.
    bool is_running(std::string_view process_name);

    const Catalog* m_catalog;
    VisibilityPolicy m_policy;
    std::size_t m_next_index = 0;
    bool m_processes_listed = false;
    // The program names of the process list; none when it could not be taken.
    std::optional<std::vector<std::string>> m_process_names;
};

// With no catalog there are no rows. The launcher's own entry is never a row.
OverviewRows overview_rows(const Catalog* catalog, const VisibilityPolicy& policy);

}  // namespace quorvex
