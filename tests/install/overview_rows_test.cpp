/*
 * Tests overview_rows, which turns a catalog and a visibility policy into the rows of the app
 * overview. The fixture fills the catalog with four apps in a fixed order, and one of them has the
 * id quorvex, which never gets a row. The first test checks which ids come out under each policy
 * kind. The second registers installs, an uninstaller and a running process through JobFixture
 * helpers and checks what each row carries. row_ids reduces rows to their ids, so a whole list of
 * rows can be compared at once.
 */
#include "install/overview_rows.hpp"

#include <gtest/gtest.h>

#include "job_fixture.hpp"
#include "platform/process.hpp"

namespace quorvex {
namespace {

using test::eventually;
using test::make_app;
using test::process_alive;

// Keeps only the ids, in the order overview_rows yields them, so one comparison checks both order
// and exclusions.
std::vector<std::string> row_ids(const Catalog* catalog, const VisibilityPolicy& policy) {
    std::vector<std::string> ids;
    for (const AppRow& row : overview_rows(catalog, policy)) {
        ids.push_back(row.id);
    }
    return ids;
}

class OverviewRowsTest : public test::JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        // Catalog order is paint, quorvex, notes, chess, and the indices used below (0 paint, 2
        // notes, 3 chess) rely on it. Because quorvex sits between admitted apps, leaving it out
        // shows up as a gap in the middle rather than a shorter list.
        for (const char* id : {"paint", "quorvex", "notes", "chess"}) {
            m_catalog.apps.push_back(make_app(id, "1.3.0"));
        }
    }

    Catalog m_catalog;
};

TEST_F(OverviewRowsTest, ShowsTheAdmittedAppsInCatalogOrderButNeverTheLauncher) {
    using Kind = VisibilityPolicy::Kind;
    struct Case {
        std::string name;
        VisibilityPolicy policy;
        std::vector<std::string> ids;
    };
    // The restricted case lists quorvex and an id missing from the catalog, and neither yields a
    // row. The output follows catalog order (paint before chess), not the order of the policy
    // list. Ids are compared case by case, so Paint and NOTES admit nothing, and a Faulty policy
    // shows nothing even when it holds ids.
    const Case cases[] = {
        {"unrestricted", {Kind::Unrestricted, {}}, {"paint", "notes", "chess"}},
        {"restricted", {Kind::Restricted, {"chess", "paint", "quorvex", "unknown"}}, {"paint", "chess"}},
        {"restricted, other case", {Kind::Restricted, {"Paint", "NOTES"}}, {}},
        {"restricted, empty", {Kind::Restricted, {}}, {}},
        {"faulty", {Kind::Faulty, {"paint"}}, {}},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(row_ids(&m_catalog, test_case.policy), test_case.ids) << test_case.name;
    }
    // A null catalog gives an empty list rather than an error.
    EXPECT_TRUE(row_ids(nullptr, {Kind::Unrestricted, {}}).empty());

    Catalog only_launcher;
    only_launcher.apps.push_back(make_app("quorvex", "0.4.0"));
    // The launcher is left out even when it is the only app in the catalog.
    EXPECT_TRUE(row_ids(&only_launcher, {Kind::Unrestricted, {}}).empty());
}

TEST_F(OverviewRowsTest, RowsCarryTheCatalogAndTheInstalledState) {
    // The installed version 1.2.0, registered below, lies under this minimum of 1.2.5; that sets
    // up the mandatory status checked at the end.
    m_catalog.apps[0].release.file.size = 4096;
    m_catalog.apps[0].release.minimumVersion = "1.2.5";
    // paint: installed below its minimum, with an uninstaller, its program running.
    m_catalog.apps[0].detect.processName = "qv" + test::random_suffix().substr(0, 6) + ".exe";
    const auto paint = root() / "apps" / "paint";
    register_app(m_catalog.apps[0].detect.uninstallKey, "1.2.0", paint, m_catalog.apps[0].detect.processName,
                 (paint / "uninst.exe").string());
    test::write_text_file(paint / "uninst.exe", "uninstaller");
    // The fake program sleeps 20 seconds, long enough to still run while the rows are built;
    // kill_at_end ends it afterwards.
    const auto program =
        place_fake_setup(root() / "running" / m_catalog.apps[0].detect.processName, "sleep_ms=20000\n", true);
    auto running = platform::start_process(program, {});
    ASSERT_TRUE(running) << running.error();
    kill_at_end(static_cast<pid_t>(running->id()));
    // Rows are built only after the process is seen alive; otherwise running could be read before
    // the process shows up.
    ASSERT_TRUE(eventually([&] { return process_alive(static_cast<pid_t>(running->id())); }));
    // notes: installed with a version text outside the rule and no uninstaller. chess: not installed, though
    // a program of its name runs.
    m_catalog.apps[3].detect.processName = m_catalog.apps[0].detect.processName;
    // No uninstaller path is given, so the notes row has canUninstall false. Its two-part version
    // 1.3 leaves the status unknown.
    register_app(m_catalog.apps[2].detect.uninstallKey, "1.3", root() / "apps" / "notes",
                 m_catalog.apps[2].detect.processName);

    std::vector<AppRow> rows;
    for (AppRow& row : overview_rows(&m_catalog, {VisibilityPolicy::Kind::Unrestricted, {}})) {
        rows.push_back(std::move(row));
    }
    // Three rows come out of four apps because the launcher is dropped.
    ASSERT_EQ(rows.size(), 3u);

    const AppRow& paint_row = rows[0];
    EXPECT_EQ(paint_row.id, "paint");
    EXPECT_EQ(paint_row.name, "App paint");
    EXPECT_EQ(paint_row.description, "Description of paint");
    // version is the catalog's 1.3.0, while installed below is the registry's 1.2.0; the name,
    // description, date and notes are what make_app fills in.
    EXPECT_EQ(paint_row.version, "1.3.0");
    EXPECT_EQ(paint_row.publishedAt, "2025-01-02");
    EXPECT_EQ(paint_row.notes, "Notes of paint");
    EXPECT_EQ(paint_row.size, 4096u);
    EXPECT_EQ(paint_row.installed, "1.2.0");
    EXPECT_TRUE(paint_row.running);
    EXPECT_TRUE(paint_row.canUninstall);
    // The installed 1.2.0 is below the minimum 1.2.5, so the update counts as mandatory.
    EXPECT_EQ(paint_row.status, AppStatus::mandatory);

    const AppRow& notes_row = rows[1];
    EXPECT_EQ(notes_row.installed, "1.3");
    EXPECT_FALSE(notes_row.running);
    EXPECT_FALSE(notes_row.canUninstall);
    EXPECT_EQ(notes_row.status, AppStatus::unknown);

    const AppRow& chess_row = rows[2];
    EXPECT_EQ(chess_row.installed, std::nullopt);
    EXPECT_FALSE(chess_row.running);
    EXPECT_FALSE(chess_row.canUninstall);
    EXPECT_EQ(chess_row.status, AppStatus::not_installed);
}

}  // namespace
}  // namespace quorvex
