/*
 * Tests the launcher's self-update. self_update_offer decides, from the running version and the
 * catalog entry, whether an update is offered and whether it is mandatory. runs_from_installation
 * checks that the running program is the file the registry entry points to. start_self_update
 * checks the downloaded setup and starts it without waiting. The fixture builds the quorvex
 * catalog app at 0.4.0 and looks up the running test program. register_launcher writes an
 * uninstall entry with version 0.3.0 and an install location, and describe_installer makes the
 * catalog's file description fit a placed fake setup.
 */
#include "install/self_update.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "install/install_job.hpp"
#include "install/installed_app.hpp"
#include "job_fixture.hpp"
#include "platform/program_path.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::make_app;
using test::process_alive;
using test::read_text_file;
using test::write_text_file;

TEST(SelfUpdateOfferTest, FollowsTheVersionRule) {
    struct Case {
        std::string running;
        std::string offered;
        std::optional<std::string> minimum;
        std::optional<bool> mandatory;  // nothing: no offer
    };
    // An offer needs an offered version above the running one, with both in three-part form; an
    // equal or lower version gives nothing, and so does a two-part version on either side. An
    // update is mandatory only when a readable minimum lies above the running version. A minimum
    // equal to it, or an unreadable one like x, still gives an offer, just not a mandatory one.
    const Case cases[] = {
        {"0.3.0", "0.3.0", std::nullopt, std::nullopt},
        {"0.3.0", "0.2.9", std::nullopt, std::nullopt},
        {"0.3.0", "0.3.1", std::nullopt, false},
        {"0.3.0", "0.4.0", "0.3.1", true},
        {"0.3.0", "0.4.0", "0.3.0", false},
        {"0.3.0", "0.4.0", "x", false},
        {"0.3.0", "0.4", "0.3.1", std::nullopt},
        {"0.3", "0.4.0", std::nullopt, std::nullopt},
    };
    for (const Case& test_case : cases) {
        App app = make_app("quorvex", test_case.offered);
        app.release.minimumVersion = test_case.minimum;
        const auto offer = self_update_offer(app, test_case.running);
        const std::string label = test_case.running + " -> " + test_case.offered;
        // Comparing has_value first checks whether an offer exists at all, so the fields are read
        // only when one was expected.
        ASSERT_EQ(offer.has_value(), test_case.mandatory.has_value()) << label;
        if (offer) {
            EXPECT_EQ(offer->version, test_case.offered) << label;
            EXPECT_EQ(offer->notes, app.release.notes) << label;
            EXPECT_EQ(offer->mandatory, *test_case.mandatory) << label;
        }
    }
}

class SelfUpdateTest : public test::JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        m_app = make_app("quorvex", "0.4.0");
        const auto program = platform::running_program_path();
        ASSERT_TRUE(program) << program.error();
        m_program = *program;
    }

    void register_launcher(const std::filesystem::path& location, const std::string& process_name) {
        m_app.detect.processName = process_name;
        // The entry lives under uninstall_key_path in the current user's root, in a subkey named
        // after the app's uninstallKey.
        const std::string key = std::string(uninstall_key_path) + "\\" + m_app.detect.uninstallKey;
        using platform::RegistryRoot;
        ASSERT_TRUE(platform::stand_in::write_string_value(RegistryRoot::current_user, key, "DisplayVersion",
                                                           "0.3.0"));
        ASSERT_TRUE(platform::stand_in::write_string_value(RegistryRoot::current_user, key, "InstallLocation",
                                                           location.string()));
    }

    App m_app;
    std::filesystem::path m_program;
};

TEST_F(SelfUpdateTest, RunsFromInstallationComparesCanonicalPaths) {
    // Without an entry there is no path to compare, so the answer is false.
    EXPECT_FALSE(runs_from_installation(m_app)) << "no entry";

    // The install location joined with the process name must resolve to the running program.
    register_launcher(m_program.parent_path(), m_program.filename().string());
    EXPECT_TRUE(runs_from_installation(m_app)) << "the entry names the running program";

    // The entry names a link that resolves to the running program.
    const auto linked = root() / "linked";
    std::filesystem::create_directories(linked);
    // The link resolves to the running program, so the canonical paths are equal.
    std::filesystem::create_symlink(m_program, linked / "launcher.exe");
    register_launcher(linked, "launcher.exe");
    EXPECT_TRUE(runs_from_installation(m_app)) << "a link to the running program";

    // A copy of the program is another file.
    const auto copied = root() / "copied";
    std::filesystem::create_directories(copied);
    // A copy has its own canonical path, so it does not count even though its content is
    // identical.
    std::filesystem::copy_file(m_program, copied / "launcher.exe");
    register_launcher(copied, "launcher.exe");
    EXPECT_FALSE(runs_from_installation(m_app)) << "a copy";

    std::filesystem::remove(copied / "launcher.exe");
    // A missing main program also gives false rather than an error.
    EXPECT_FALSE(runs_from_installation(m_app)) << "main program missing";
}

// The setup holds on until the test lets it go, so a start that waited for it could not return.
TEST_F(SelfUpdateTest, StartsTheVerifiedSetupWithoutWaiting) {
    const auto record = root() / "arguments.txt";
    const auto pid_file = root() / "setup.pid";
    const auto go = root() / "go";
    // The fake setup writes its pid, waits until the go file exists, and only then records its
    // arguments.
    const auto installer = place_fake_setup(
        root() / "self-update" / "abc" / "setup.exe",
        "pid=" + pid_file.string() + "\nwait_for=" + go.string() + "\nrecord=" + record.string() + "\n");
    describe_installer(m_app, installer);

    const auto result = start_self_update(m_app, installer);
    ASSERT_TRUE(result) << result.error();
    // start_self_update has already returned while the setup is still waiting, which shows the
    // start did not wait for the setup.
    const pid_t pid = wait_for_pid(pid_file);
    EXPECT_TRUE(process_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(test::process_holds_file(std::filesystem::canonical(installer)))
        << "the installer stays open after the start";

    // Creating the go file releases the setup; its record then shows the arguments it was started
    // with: /S, /UPDATE and /R.
    write_text_file(go, "");
    EXPECT_TRUE(eventually([&] { return !read_text_file(record).empty(); }));
    EXPECT_EQ(read_text_file(record), "/S\n/UPDATE\n/R\n");
}

TEST_F(SelfUpdateTest, RefusesADamagedOrUnstartableSetup) {
    const auto record = root() / "arguments.txt";
    const auto installer =
        place_fake_setup(root() / "self-update" / "abc" / "setup.exe", "record=" + record.string() + "\n");
    describe_installer(m_app, installer);
    // Describing the size one byte short makes the check fail, so nothing may start.
    m_app.release.file.size -= 1;
    const auto damaged = start_self_update(m_app, installer);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), installer_checksum_message);
    EXPECT_FALSE(test::process_holds_file(std::filesystem::canonical(installer)));
    // The pause gives a wrongly started setup time to write its record before its absence is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(record));

    // Plain text, described again so that the check passes, fails only at the start with ENOEXEC,
    // and the message carries the system text for it.
    write_text_file(installer, "just text");
    describe_installer(m_app, installer);
    const auto unstartable = start_self_update(m_app, installer);
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error(),
              fill_message(self_update_start_failed_message, platform::system_error_text(ENOEXEC)));
    EXPECT_FALSE(test::process_holds_file(std::filesystem::canonical(installer)));
}

}  // namespace
}  // namespace quorvex
