// Uninstall entries whose paths hold an unpaired surrogate: Windows names are UTF-16 and may hold one, the
// registry keeps it, and no UTF-8 text carries it. Read with U+FFFD in its place, such a path names a
// sibling folder that a real name can have; the commands must act on nothing there.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "install/uninstall_job.hpp"
#include "platform/text.hpp"

namespace quorvex::test {
namespace {

// A string value as a setup stores it: `before`, the one code unit, `after` and the terminating NUL.
std::vector<std::uint8_t> units_around(std::string_view before, char16_t unit, std::string_view after) {
    std::vector<std::uint8_t> bytes = platform::encode_utf16le(before).value();
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    const auto rest = platform::encode_utf16le(after).value();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::vector<std::uint8_t> units_of(std::string_view text) {
    std::vector<std::uint8_t> bytes = platform::encode_utf16le(text).value();
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

using UnpairedSurrogateTest = CommandFixture;

TEST_F(UnpairedSurrogateTest, AnEntryActsOnNothingInTheFolderThatHasUFFFDInItsPlace) {
    App notes = served_app("notes");
    publish({notes});
    ASSERT_TRUE(call("overview", {{"refresh", true}}).ok);
    const std::string key = std::string(uninstall_key_path) + "\\" + notes.detect.uninstallKey;
    const std::string folder = platform::path_join(path_to_utf8(apps_dir() / "notes"), "");
    const std::string uninstaller = platform::path_join("", "uninstall.exe");
    // The sibling holds the app's program and an uninstaller, each of which records a start.
    const auto sibling = apps_dir() / "notes" / path_from_utf8("\uFFFD");
    const auto started = root() / "sibling program started";
    const auto uninstalled = root() / "sibling uninstaller started";
    place_fake_setup(sibling / notes.detect.processName, "create_file=" + path_to_utf8(started) + "\n", true);
    place_fake_setup(sibling / "uninstall.exe", "create_file=" + path_to_utf8(uninstalled) + "\n", true);

    const struct {
        std::string label;
        std::vector<std::uint8_t> location;
        std::vector<std::uint8_t> uninstall_string;
        bool installed;
        std::string_view uninstall_answer;
    } cases[] = {
        {"high surrogate", units_around(folder, 0xD800, ""), units_around(folder, 0xD800, uninstaller), false,
         app_not_installed_message},
        {"low surrogate", units_around(folder, 0xDFFF, ""), units_around(folder, 0xDFFF, uninstaller), false,
         app_not_installed_message},
        // The sibling itself is installed; the uninstaller named beside it is no uninstaller of it.
        {"uninstaller only", units_of(path_to_utf8(sibling)), units_around(folder, 0xD800, uninstaller), true,
         uninstall_in_settings_message},
    };
    namespace writing = platform::registry_writing;
    using platform::RegistryRoot;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        ASSERT_TRUE(writing::write_string_value(RegistryRoot::current_user, key, "DisplayVersion", "1.2.3"));
        ASSERT_TRUE(writing::write_value(RegistryRoot::current_user, key, "InstallLocation",
                                         platform::registry_type::sz, entry.location));
        ASSERT_TRUE(writing::write_value(RegistryRoot::current_user, key, "UninstallString",
                                         platform::registry_type::sz, entry.uninstall_string));

        const auto row = call("overview", {{"refresh", false}}).json()["apps"][0];
        EXPECT_EQ(row["installed"], entry.installed ? nlohmann::json("1.2.3") : nlohmann::json());
        EXPECT_EQ(row["canUninstall"], false);
        if (!entry.installed) {
            EXPECT_EQ(call("launch_app", {{"id", "notes"}}).payload, app_not_installed_message);
        }
        EXPECT_EQ(call("uninstall_app", {{"id", "notes"}}).payload, entry.uninstall_answer);
        EXPECT_FALSE(std::filesystem::exists(started));
        EXPECT_FALSE(std::filesystem::exists(uninstalled));
    }
}

}  // namespace
}  // namespace quorvex::test
