/*
 * Tests run_uninstall_job. The job checks that an app is installed, not running and uninstallable
 * from its install location, then starts the uninstaller with /S. Afterwards it polls the registry
 * entry until the entry no longer counts or a limit passes. UninstallTimings holds the poll
 * interval and limit for waiting on the setup and for waiting on the entry; short_timings keeps
 * them small so failing cases end quickly. The fixture registers paint with an uninstaller inside
 * its install location that follows a fake setup plan, and each test varies either the plan or the
 * registered UninstallString.
 */
#include "install/uninstall_job.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "job_fixture.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::make_app;
using test::process_alive;
using test::read_text_file;
using test::write_text_file;

// The 300 ms entry limit bounds the giving-up test, while the 2 s setup limit leaves room for a
// slow fake uninstaller.
constexpr UninstallTimings short_timings{
    .setup = {.poll_interval = 20ms, .limit = 2s}, .entry_poll_interval = 20ms, .entry_limit = 300ms};

class UninstallJobTest : public test::JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        m_app = make_app("paint", "2.0.0");
        m_location = root() / "apps" / "paint";
        m_uninstaller = m_location / "uninst.exe";
    }

    // Registers the app with an uninstaller that follows `plan`, or with the given UninstallString.
    void install(std::string_view plan, std::optional<std::string> uninstall_string = std::nullopt) {
        register_app(m_app.detect.uninstallKey, "2.0.0", m_location, m_app.detect.processName,
                     uninstall_string.value_or(m_uninstaller.string()));
        // The uninstaller file is placed even when a different UninstallString is registered, so
        // refusal tests have a runnable file that must stay unstarted.
        place_fake_setup(m_uninstaller, plan, true);
    }

    // Tells the fake setup the app's uninstall key, so its delete steps act on that entry.
    std::string entry_plan() const { return "key=" + m_app.detect.uninstallKey + "\n"; }
    std::filesystem::path record_path() const { return root() / "arguments.txt"; }

    std::expected<void, std::string> run(const UninstallTimings& timings = short_timings) {
        return run_uninstall_job(UninstallJob{.app = m_app}, timings);
    }

    App m_app;
    std::filesystem::path m_location;
    std::filesystem::path m_uninstaller;
};

TEST_F(UninstallJobTest, SucceedsOnceTheEntryNoLongerCounts) {
    struct Case {
        std::string name;
        std::string plan;
    };
    const Case cases[] = {
        {"key deleted", entry_plan() + "delete_key\n"},
        {"version removed", entry_plan() + "delete_value=DisplayVersion\n"},
        {"only the main program deleted",
         "delete_file=" + (m_location / m_app.detect.processName).string() + "\n"},
    };
    // The first look at the entry comes right after the uninstaller has exited, before any pause.
    const UninstallTimings timings{
        .setup = short_timings.setup, .entry_poll_interval = 5s, .entry_limit = 10s};
    for (const Case& test_case : cases) {
        // Each case starts without a record, so the check below sees only this run's arguments.
        std::filesystem::remove(record_path());
        install("record=" + record_path().string() + "\n" + test_case.plan);
        const auto started = std::chrono::steady_clock::now();
        const auto result = run(timings);
        ASSERT_TRUE(result) << test_case.name << ": " << result.error();
        // With a 5 s poll interval, finishing under 2 s proves the success came from the first
        // look, with no pause taken.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << test_case.name;
        EXPECT_EQ(read_text_file(record_path()), "/S\n") << test_case.name;
    }
}

// The entry goes some time after the uninstaller has exited: the job keeps looking until the limit.
TEST_F(UninstallJobTest, WaitsForAnEntryThatGoesLate) {
    // The key disappears about 1000 ms after the uninstaller exits, so the job needs several 50 ms
    // polls, all within its 3 s limit.
    install(entry_plan() + "detach\nsleep_ms=1000\ndelete_key\n");
    const UninstallTimings timings{
        .setup = short_timings.setup, .entry_poll_interval = 50ms, .entry_limit = 3s};
    const auto started = std::chrono::steady_clock::now();
    const auto result = run(timings);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error();
    // The lower bound of 900 ms leaves slack below the 1000 ms delay; the upper bound shows the
    // job stopped once the key was gone instead of running to the limit.
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(UninstallJobTest, GivesUpOnAnEntryThatStays) {
    // The uninstaller exits with 0 but leaves the entry in place, so the job polls until
    // entry_limit and then reports the uninstall as incomplete.
    install("exit=0\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = run();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), uninstall_incomplete_message);
    EXPECT_GT(elapsed, short_timings.entry_limit);
    // The 2 s margin above the limit allows for the setup wait and the final poll.
    EXPECT_LT(elapsed, short_timings.entry_limit + 2s);
}

TEST_F(UninstallJobTest, RefusesBeforeStartingAnything) {
    struct Case {
        std::string name;
        std::optional<std::string> uninstall_string;  // nothing: not installed at all
        std::string message;
    };
    // An UninstallString outside the install location, or one with arguments, is refused with
    // uninstall_in_settings_message. A missing record shows that nothing was started.
    const Case cases[] = {
        {"not installed", std::nullopt, std::string(app_not_installed_message)},
        {"uninstaller outside the install location", (root() / "uninst.exe").string(),
         std::string(uninstall_in_settings_message)},
        {"uninstaller with arguments", "\"" + m_uninstaller.string() + "\" /S",
         std::string(uninstall_in_settings_message)},
    };
    for (const Case& test_case : cases) {
        // Clearing the current user root removes the previous case's entry, so the not-installed
        // case truly has none.
        std::filesystem::remove_all(registry().current_user_root());
        std::filesystem::remove(record_path());
        if (test_case.uninstall_string) {
            install("record=" + record_path().string() + "\n", test_case.uninstall_string);
            // A runnable file also sits at the outside path, so the refusal has to come from the
            // location check and not from a missing file.
            place_fake_setup(root() / "uninst.exe", "record=" + record_path().string() + "\n", true);
        }
        const auto result = run();
        ASSERT_FALSE(result) << test_case.name;
        EXPECT_EQ(result.error(), test_case.message) << test_case.name;
        EXPECT_FALSE(std::filesystem::exists(record_path())) << test_case.name;
    }
}

// The running check comes before the test of the uninstaller.
TEST_F(UninstallJobTest, RefusesWhileTheAppRuns) {
    // A random name keeps unrelated processes from matching.
    m_app.detect.processName = "qv" + test::random_suffix().substr(0, 6) + ".exe";
    // On its own, elsewhere.exe would be refused as lying outside the install location; getting
    // the running message instead shows which check runs first.
    install("record=" + record_path().string() + "\n", (root() / "elsewhere.exe").string());
    const auto program =
        place_fake_setup(root() / "running" / m_app.detect.processName, "sleep_ms=20000\n", true);
    auto running = platform::start_process(program, {});
    ASSERT_TRUE(running) << running.error();
    kill_at_end(static_cast<pid_t>(running->id()));
    ASSERT_TRUE(eventually([&] { return process_alive(static_cast<pid_t>(running->id())); }));

    const auto result = run();
    ASSERT_FALSE(result);
    // The message names the app by its catalog name, App paint.
    EXPECT_EQ(result.error(), "Bitte schließe App paint zuerst. Es wird nie ungefragt beendet.");
}

TEST_F(UninstallJobTest, ReportsTheUninstallersFailureWithoutPolling) {
    // Exit code 2 fails the job at once. Finishing under 2 s despite the 10 s entry limit shows
    // that no polling took place.
    install("exit=2\n");
    const UninstallTimings timings{
        .setup = short_timings.setup, .entry_poll_interval = 50ms, .entry_limit = 10s};
    const auto started = std::chrono::steady_clock::now();
    const auto result = run(timings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Das Setup meldet einen Fehler (2).");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(UninstallJobTest, ReportsAnUninstallerThatCannotStart) {
    install("");
    // A text file in place of the uninstaller fails the start with ENOEXEC, reported through
    // uninstall_start_failed_message.
    write_text_file(m_uninstaller, "just text");
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              fill_message(uninstall_start_failed_message, platform::system_error_text(ENOEXEC)));
}

}  // namespace
}  // namespace quorvex
