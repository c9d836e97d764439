// The commands over the Win32 backend under Wine: sharing rules of the held installer, uninstall strings as
// Windows setups write them, the process snapshot's case rule and the machine policy in the real registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "command_fixture.hpp"
#include "commands/lookups.hpp"
#include "commands/overview.hpp"
#include "install/download_dirs.hpp"
#include "install/uninstall_job.hpp"
#include "main/app_setup.hpp"
#include "platform/process.hpp"
#include "platform/registry_writing.hpp"
#include "repository/refresh.hpp"
#include "support/user_state_lock.hpp"

namespace quorvex::test {
namespace {

class WindowsCommandsTest : public CommandFixture {
protected:
    // The one setup file in the download folders, once there is one.
    std::filesystem::path downloaded_setup() {
        std::filesystem::path found;
        EXPECT_TRUE(eventually([&] {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(data_dir() / "downloads", error)) {
                if (entry.path().extension() == ".exe") found = entry.path();
            }
            return !found.empty();
        }));
        return found;
    }

    // Runs a fake setup copy as a process of its own with `plan`; its exit code.
    std::optional<std::int32_t> run_other_process(const std::string& plan) {
        const auto program = place_fake_setup(root() / "other" / "other.exe", plan);
        auto child = platform::start_process(program, {});
        EXPECT_TRUE(child) << child.error();
        if (!child) return std::nullopt;
        std::optional<std::int32_t> code;
        EXPECT_TRUE(eventually(
            [&] {
                const auto polled = child->poll_exit_code();
                if (polled && *polled) code = **polled;
                return code.has_value();
            },
            30s));
        return code;
    }
};

TEST_F(WindowsCommandsTest, TheInstallerIsHeldWithReadOnlySharingUntilItsSetupEnds) {
    App notes = served_app("notes");
    publish({notes});
    plan_install(
        notes, "1.2.3",
        "create_file=" + path_to_utf8(root() / "started") + "\nwait_for=" + path_to_utf8(root() / "go") + "\n");

    auto install = send("install_app", {{"id", "notes"}, {"version", "1.2.3"}});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "started"); }, 30s));
    const auto setup = downloaded_setup();
    const std::string contents = read_text_file(setup);
    EXPECT_EQ(contents.size(), notes.release.file.size);
    EXPECT_EQ(call("progress").json()["phase"], "install");

    // Others may read the running setup's file, but another process can neither write nor delete it.
    EXPECT_EQ(run_other_process("record=" + path_to_utf8(setup) + "\n"), 200);
    EXPECT_EQ(run_other_process("delete_file=" + path_to_utf8(setup) + "\n"), 200);
    EXPECT_EQ(read_text_file(setup), contents);

    write_text_file(root() / "go", "");
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(install.get().payload, "null");
    EXPECT_EQ(read_text_file(root() / "notes-setup.args"), "/S\n");
    EXPECT_FALSE(std::filesystem::exists(setup));
    EXPECT_EQ(call("overview", {{"refresh", false}}).json()["apps"][0]["installed"], "1.2.3");
}

TEST_F(WindowsCommandsTest, AnUninstallerInAFolderWithSpacesRunsFromItsQuotedPath) {
    App notes = served_app("notes");
    publish({notes});
    ASSERT_TRUE(call("overview", {{"refresh", true}}).ok);
    const auto location = root() / "Program Files" / "Notes App";
    const auto uninstaller = location / "Uninstall Notes.exe";
    const struct {
        std::string uninstall_string;
        std::string answer;
    } cases[] = {
        {"\"" + path_to_utf8(uninstaller) + "\"", "null"},
        // Arguments in the entry make it no path of an existing program.
        {"\"" + path_to_utf8(uninstaller) + "\" /allusers", std::string(uninstall_in_settings_message)},
    };
    for (const auto& entry : cases) {
        register_app(notes.detect.uninstallKey, "1.2.3", location, notes.detect.processName,
                     entry.uninstall_string);
        place_fake_setup(uninstaller, "record=" + path_to_utf8(root() / "uninstall.args") +
                                          "\nkey=" + notes.detect.uninstallKey + "\ndelete_key\n");
        std::filesystem::remove(root() / "uninstall.args");

        EXPECT_EQ(call("uninstall_app", {{"id", "notes"}}).payload, entry.answer) << entry.uninstall_string;
        if (entry.answer == "null") {
            EXPECT_EQ(read_text_file(root() / "uninstall.args"), "/S\n");
            EXPECT_EQ(call("overview", {{"refresh", false}}).json()["apps"][0]["installed"], nullptr);
        } else {
            EXPECT_FALSE(std::filesystem::exists(root() / "uninstall.args"));
        }
        EXPECT_EQ(call("progress").payload, "null");
        EXPECT_FALSE(state().busy_flag.load());
    }
}

TEST_F(WindowsCommandsTest, ARunningProgramIsFoundThroughTheSnapshotWhateverTheCaseOfItsName) {
    App notes = served_app("notes");
    publish({notes});
    const auto location = apps_dir() / "notes";
    register_app(notes.detect.uninstallKey, "1.0.0", location, notes.detect.processName,
                 path_to_utf8(location / "uninst.exe"));
    place_fake_setup(location / "uninst.exe", "exit=0\n");
    EXPECT_EQ(call("overview", {{"refresh", false}}).json()["apps"][0]["running"], false);

    std::string other_case = notes.detect.processName;
    std::ranges::transform(other_case, other_case.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
    write_text_file(root() / (other_case + ".plan"), "sleep_ms=60000\n");
    const RunningProgram running(fake_setup_program(), root(), other_case, {});
    EXPECT_TRUE(eventually([&] {
        return call("overview", {{"refresh", false}}).json()["apps"][0]["running"] == true;
    }));
    EXPECT_EQ(call("uninstall_app", {{"id", "notes"}}).payload,
              "Bitte schließe App notes zuerst. Es wird nie ungefragt beendet.");
}

// Builds the state as the launcher's start does, under the user state lock: the start reads the machine
// policy, which other tests write.
class WindowsStartTest : public WindowsCommandsTest {
protected:
    void start_in(const std::filesystem::path& data) {
        AppSetupOptions options = default_app_setup_options();
        options.update_server_url = server.base_url();
        options.key_file = m_key_file;
        options.limits.http.trusted_ca_file = server.ca_file();
        auto state = build_app_state(data, "0.3.0", options);
        ASSERT_TRUE(state) << state.error();
        application.states().manage(*std::move(state));
    }

private:
    UserStateLock m_user_state_lock;
    std::string m_key_file = development_key_file();
};

// Writes the machine policy and starts over the test's data folder.
class WindowsMachinePolicyTest : public WindowsStartTest {
protected:
    ~WindowsMachinePolicyTest() override {
        (void)platform::registry_writing::delete_key(platform::RegistryRoot::local_machine, policy_key);
    }

    void start_with_policy() { start_in(data_dir()); }

    const std::string policy_key = "SOFTWARE\\Policies\\Quorvex";
};

TEST_F(WindowsMachinePolicyTest, TheMachinePolicyDecidesTheRowsAndTheActions) {
    App notes = served_app("notes");
    publish({notes, served_app("paint")});
    ASSERT_TRUE(platform::registry_writing::write_multi_string_value(platform::RegistryRoot::local_machine,
                                                                     policy_key, "VisibleApps", {"paint"}));
    start_with_policy();
    const auto overview = call_with(application, "overview", {{"refresh", true}}).json();
    EXPECT_EQ(overview["restricted"], true);
    EXPECT_EQ(overview["warning"], nullptr);
    ASSERT_EQ(overview["apps"].size(), 1u);
    EXPECT_EQ(overview["apps"][0]["id"], "paint");
    EXPECT_EQ(call_with(application, "install_app", {{"id", "notes"}, {"version", "1.2.3"}}).payload,
              app_not_allowed_message);
}

TEST_F(WindowsMachinePolicyTest, AMachinePolicyOfTheWrongTypeShowsNoAppAndWarns) {
    App notes = served_app("notes");
    publish({notes});
    ASSERT_TRUE(platform::registry_writing::write_dword_value(platform::RegistryRoot::local_machine,
                                                              policy_key, "VisibleApps", 1));
    start_with_policy();
    const auto overview = call_with(application, "overview", {{"refresh", true}}).json();
    EXPECT_EQ(overview["restricted"], true);
    EXPECT_EQ(overview["warning"], std::string(faulty_policy_warning));
    EXPECT_EQ(overview["apps"], nlohmann::json::array());
    EXPECT_EQ(call_with(application, "install_app", {{"id", "notes"}, {"version", "1.2.3"}}).payload,
              app_not_allowed_message);
}

// Windows names may hold an unpaired surrogate, which no UTF-8 text carries. A data folder below such a name
// keeps it for every file of the launcher, and never takes the folder beside it that has U+FFFD in its place.
// Wine makes no name with an unpaired surrogate, so here the folder's files cannot come into being; on
// Windows they would lie below it.
TEST_F(WindowsStartTest, ADataFolderThatNoTextCarriesNeverUsesTheFolderBesideIt) {
    const auto data =
        root() / std::filesystem::path(std::wstring{L'D', wchar_t(0xD800)}) / "de.quorvex.quorvex";
    const auto sibling = root() / path_from_utf8("D\uFFFD") / "de.quorvex.quorvex";
    // The sibling holds a cached catalog of the channel; the server has none, so the overview falls back to
    // the cache of the data folder.
    write_text_file(sibling / "catalog-stable.json",
                    development_envelope(sample_catalog("stable", {served_app("notes")}, 1)));
    start_in(data);
    const auto overview = call_with(application, "overview", {{"refresh", true}}).json();
    EXPECT_EQ(overview["apps"], nlohmann::json::array());
    EXPECT_EQ(catalog_cache_file(data, "stable").native(), (data / "catalog-stable.json").native());

    const auto download = create_download_dir(data);
    if (download) {
        EXPECT_EQ(download->parent_path().native(), (data / "downloads").native());
    }
    EXPECT_FALSE(std::filesystem::exists(sibling / "downloads"));
}

}  // namespace
}  // namespace quorvex::test
