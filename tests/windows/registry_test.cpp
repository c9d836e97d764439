/*
 * Checks the registry layer against the real current-user and local-machine hives. Values are
 * written with the windows_registry writer and read back through RegistryKey, read_uninstall_entry
 * and read_visibility_policy. Current-user keys get unique names so tests running side by side do
 * not meet. The fixed machine policy key is guarded by the user state lock instead.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "install/installed_app.hpp"
#include "install/visibility_policy.hpp"
#include "platform/windows/registry_writer.hpp"
#include "support/user_state_lock.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

using platform::RegistryError;
using platform::RegistryRoot;
namespace writer = platform::windows_registry;

// Gives each test its own key under Software\QuorvexTests and deletes it on destruction, ignoring
// any failure so teardown cannot fail the test.
class WindowsRegistryTest : public ::testing::Test {
protected:
    ~WindowsRegistryTest() override { (void)writer::delete_key(RegistryRoot::current_user, key); }

    const std::string key = "Software\\QuorvexTests\\" + test::unique_name("key-");
};

TEST_F(WindowsRegistryTest, ValuesAreReadWholeWithTheirTypeAndMissingOnesAreToldApart) {
    ASSERT_TRUE(writer::write_string_value(RegistryRoot::current_user, key, "Text", "Grüße"));
    // Read back as raw little-endian bytes, 0x01020304 becomes {4, 3, 2, 1}, as checked below.
    ASSERT_TRUE(writer::write_dword_value(RegistryRoot::current_user, key, "Number", 0x01020304));
    // Far beyond the first read's buffer.
    const std::string long_text(60'000, 'x');
    ASSERT_TRUE(writer::write_string_value(RegistryRoot::current_user, key, "Long", long_text,
                                           platform::registry_type::expand_sz));

    const auto opened = platform::RegistryKey::open(RegistryRoot::current_user, key);
    ASSERT_TRUE(opened);
    const auto text = opened->read_value("Text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, platform::registry_type::sz);
    // String data comes back with its UTF-16 terminator, which decodes to the trailing '\0'.
    EXPECT_EQ(platform::decode_utf16le(text->data), std::string("Grüße") + '\0');
    const auto number = opened->read_value("Number");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, platform::registry_type::dword);
    EXPECT_EQ(number->data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
    const auto long_value = opened->read_value("Long");
    ASSERT_TRUE(long_value);
    EXPECT_EQ(long_value->type, platform::registry_type::expand_sz);
    // 60,000 characters plus the terminator at two bytes each give 120,002 bytes, so the read has
    // to grow past its first buffer instead of truncating.
    EXPECT_EQ(long_value->data.size(), 2 * (long_text.size() + 1));

    // A missing value, a missing subkey and a missing machine key each report not_found.
    EXPECT_EQ(opened->read_value("Missing").error(), RegistryError::not_found);
    EXPECT_EQ(platform::RegistryKey::open(RegistryRoot::current_user, key + "\\Missing").error(),
              RegistryError::not_found);
    EXPECT_EQ(
        platform::read_registry_value(RegistryRoot::local_machine, "SOFTWARE\\QuorvexTests\\Missing", "x")
            .error(),
        RegistryError::not_found);
}

TEST_F(WindowsRegistryTest, AnUninstallEntryIsReadFromTheRealCurrentUserHive) {
    test::TemporaryDirectory folder;
    test::write_text_file(folder / "Notizen.exe", "");
    test::write_text_file(folder / "uninst.exe", "");
    const std::string uninstall_key = test::unique_name("Notizen-");
    const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + uninstall_key;
    ASSERT_TRUE(writer::write_string_value(RegistryRoot::current_user, entry, "DisplayVersion", "1.2.3"));
    // The stored location is wrapped in spaces and quotes; the expected result shows both stripped
    // while the trailing backslash stays.
    ASSERT_TRUE(writer::write_string_value(RegistryRoot::current_user, entry, "InstallLocation",
                                           " \"" + folder.path().string() + "\\\" "));
    ASSERT_TRUE(writer::write_string_value(RegistryRoot::current_user, entry, "UninstallString",
                                           (folder / "UNINST.EXE").string()));

    const auto installed =
        read_uninstall_entry({.uninstallKey = uninstall_key, .processName = "Notizen.exe"});
    (void)writer::delete_key(RegistryRoot::current_user, entry);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->display_version, "1.2.3");
    EXPECT_EQ(installed->install_location, folder.path().string() + "\\");
    // The main program is the process name joined to the install location.
    EXPECT_EQ(installed->main_program, (folder / "Notizen.exe").string());
    // The file exists under another case, which Windows does not tell apart; the uninstaller's folder is the
    // install location.
    EXPECT_TRUE(installed->uninstaller);
}

TEST(WindowsPolicyTest, TheMachinePolicyIsReadFromTheRealLocalMachineHive) {
    // Every launcher start reads this key: the tests that write it hold the user state lock.
    const test::UserStateLock lock;
    const std::string policy_key = "SOFTWARE\\Policies\\Quorvex";
    (void)writer::delete_key(RegistryRoot::local_machine, policy_key);
    EXPECT_EQ(read_visibility_policy().kind, VisibilityPolicy::Kind::Unrestricted);

    ASSERT_TRUE(writer::write_multi_string_value(RegistryRoot::local_machine, policy_key, "VisibleApps",
                                                 {"notes", "", "  paint "}));
    auto policy = read_visibility_policy();
    EXPECT_EQ(policy.kind, VisibilityPolicy::Kind::Restricted);
    EXPECT_EQ(policy.ids, (std::set<std::string>{"notes", "paint"}));

    // The same value name holding a DWORD has the wrong type and reads as Faulty, not
    // unrestricted.
    ASSERT_TRUE(writer::write_dword_value(RegistryRoot::local_machine, policy_key, "VisibleApps", 1));
    EXPECT_EQ(read_visibility_policy().kind, VisibilityPolicy::Kind::Faulty);
    (void)writer::delete_key(RegistryRoot::local_machine, policy_key);
}

}  // namespace
}  // namespace quorvex
