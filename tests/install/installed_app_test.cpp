#include "install/installed_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "install/app_status.hpp"
#include "platform/linux/stand_in_registry.hpp"
#include "support/registry_sandbox.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
namespace registry_type = platform::registry_type;

// A value to store: a text of a string type (with "{dir}" standing for the app's folder), or raw bytes.
struct StoredValue {
    std::string name;
    std::uint32_t type;
    // A string is expanded and written as text of the given type; a multi-string holds it as its
    // single element. Bytes are written raw, so the type can disagree with the contents, as the
    // dword and binary cases need.
    std::variant<std::string, std::vector<std::uint8_t>> data;
};

// `uninstaller` empty means the entry comes back without one, because it was absent or was
// rejected.
struct Expected {
    std::string display_version;
    std::string install_location;  // "{dir}" stands for the app's folder
    std::optional<std::string> uninstaller;
};

// An empty `expected` means `read_uninstall_entry` must return no entry at all.
struct Case {
    std::string label;
    std::vector<StoredValue> values;
    std::optional<Expected> expected;
};

// Replaces every "{dir}" with the folder and every "{apps}" with its parent. For example, with the
// folder /t/Foo App, "{apps}/foo app/uninst.exe" becomes "/t/foo app/uninst.exe". Each search
// starts again from the beginning of the text.
std::string expand(std::string text, const fs::path& folder) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
        text.replace(at, 5, folder.string());
    }
    for (std::size_t at; (at = text.find("{apps}")) != std::string::npos;) {
        text.replace(at, 6, folder.parent_path().string());
    }
    return text;
}

class InstalledAppTest : public ::testing::Test {
protected:
    // Builds Foo App with the main program Foo.exe, uninstaller candidates that differ in name,
    // case and extension, one copy in bin, and a folder named Dir.exe. A sibling "foo app", which
    // differs only in case, gets its own uninst.exe.
    InstalledAppTest() {
        fs::create_directories(m_folder / "bin");
        fs::create_directories(m_folder / "Dir.exe");
        fs::create_directories(m_apps / "foo app");
        std::ofstream(m_apps / "foo app" / "uninst.exe") << "program";
        for (const char* file :
             {"Foo.exe", "uninst.exe", "Uninst.EXE", "uninst.bat", "uninst", ".exe", "bin/uninst.exe"}) {
            std::ofstream(m_folder / file) << "program";
        }
    }

    // The key is the uninstall key path plus "\foo", which matches `m_detect.uninstallKey`. Every
    // value goes to the current user's root.
    void store(const std::vector<StoredValue>& values) {
        const std::string key = std::string(uninstall_key_path) + "\\foo";
        for (const StoredValue& value : values) {
            const auto written =
                std::holds_alternative<std::string>(value.data)
                    ? (value.type == registry_type::multi_sz
                           ? platform::stand_in::write_multi_string_value(
                                 RegistryRoot::current_user, key, value.name,
                                 {expand(std::get<std::string>(value.data), m_folder)})
                           : platform::stand_in::write_string_value(
                                 RegistryRoot::current_user, key, value.name,
                                 expand(std::get<std::string>(value.data), m_folder), value.type))
                    : platform::stand_in::write_value(RegistryRoot::current_user, key, value.name, value.type,
                                                      std::get<std::vector<std::uint8_t>>(value.data));
            // `written` carries an error text on failure, which becomes the assertion message.
            ASSERT_TRUE(written) << written.error();
        }
    }

    // `processName` names the file the constructor creates, and the tests expect it as
    // `main_program`.
    const Detect m_detect{.uninstallKey = "foo", .processName = "Foo.exe"};
    test::RegistrySandbox m_sandbox;
    test::TemporaryDirectory m_apps;
    // Declared after `m_apps`, so the temporary directory already exists when this path is built
    // from it.
    const fs::path m_folder = m_apps / "Foo App";
};

// Shorthand for a plain string value.
StoredValue sz(std::string name, std::string text) {
    return {std::move(name), registry_type::sz, std::move(text)};
}

TEST_F(InstalledAppTest, EntryRules) {
    using namespace std::string_literals;
    // UTF-16LE "1.2.3" followed by two NUL code units; the expected version shows that the
    // trailing NULs are dropped.
    const std::vector<std::uint8_t> version_with_nuls = {'1', 0, '.', 0, '2', 0, '.', 0, '3', 0, 0, 0, 0, 0};
    // The table shows the rules. The version must be text (sz or multi-string, not dword or
    // binary) and is kept as stored, even when empty or padded. The location must be an absolute
    // path to the main program's own folder after trimming white space and quotes; expand_sz is
    // not expanded. The uninstaller is kept only when it is an existing .exe file directly inside
    // that folder, with no arguments. Otherwise the entry still comes back, just without an
    // uninstaller.
    const std::vector<Case> cases = {
        {"no values", {}, std::nullopt},
        {"complete",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/uninst.exe")},
         Expected{"1.2.3", "{dir}", "{dir}/uninst.exe"}},
        {"version of type dword",
         {{"DisplayVersion", registry_type::dword, std::vector<std::uint8_t>{1, 0, 0, 0}},
          sz("InstallLocation", "{dir}")},
         std::nullopt},
        {"version of type binary",
         {{"DisplayVersion", registry_type::binary, std::vector<std::uint8_t>{'1', 0}},
          sz("InstallLocation", "{dir}")},
         std::nullopt},
        {"empty version",
         {sz("DisplayVersion", ""), sz("InstallLocation", "{dir}")},
         Expected{"", "{dir}", std::nullopt}},
        {"version with stored NULs",
         {{"DisplayVersion", registry_type::sz, version_with_nuls}, sz("InstallLocation", "{dir}")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"version with leading space kept",
         {sz("DisplayVersion", " 1.2.3"), sz("InstallLocation", "{dir}")},
         Expected{" 1.2.3", "{dir}", std::nullopt}},
        {"version as multi-string",
         {{"DisplayVersion", registry_type::multi_sz, std::string("1.2.3")}, sz("InstallLocation", "{dir}")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"no location", {sz("DisplayVersion", "1.2.3")}, std::nullopt},
        {"location in quotes and spaces",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", " \t\"{dir}\" ")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"location not expanded",
         {sz("DisplayVersion", "1.2.3"),
          {"InstallLocation", registry_type::expand_sz, std::string("%LOCALAPPDATA%/Foo App")}},
         std::nullopt},
        {"expandable location that is absolute",
         {sz("DisplayVersion", "1.2.3"), {"InstallLocation", registry_type::expand_sz, std::string("{dir}")}},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"relative location",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "Foo App")},
         std::nullopt},
        {"location with trailing separator",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}/")},
         Expected{"1.2.3", "{dir}/", std::nullopt}},
        {"location of another folder",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}/bin")},
         std::nullopt},
        {"uninstaller in quotes with arguments",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "\"{dir}/uninst.exe\" /S")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller in quotes",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "\"{dir}/uninst.exe\"")},
         Expected{"1.2.3", "{dir}", "{dir}/uninst.exe"}},
        {"uninstaller in a sub-folder",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/bin/uninst.exe")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller extension in upper case, location with trailing separator",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}/"),
          sz("UninstallString", "{dir}//Uninst.EXE")},
         Expected{"1.2.3", "{dir}/", "{dir}//Uninst.EXE"}},
        {"uninstaller folder differs in case",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{apps}/foo app/uninst.exe")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller folder with dot component",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/./uninst.exe")},
         Expected{"1.2.3", "{dir}", "{dir}/./uninst.exe"}},
        {"uninstaller of extension bat",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/uninst.bat")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller without extension",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/uninst")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller named only by a dot and exe",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"), sz("UninstallString", "{dir}/.exe")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller with a NUL inside",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/uninst.exe\0.exe"s)},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"location with a NUL inside",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}/Foo.exe\0x"s)},
         std::nullopt},
        {"uninstaller missing",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/gone.exe")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller is a folder",
         {sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}"),
          sz("UninstallString", "{dir}/Dir.exe")},
         Expected{"1.2.3", "{dir}", std::nullopt}},
        {"uninstaller of type dword",
         {sz("DisplayVersion", "1.2.3"),
          sz("InstallLocation", "{dir}"),
          {"UninstallString", registry_type::dword, std::vector<std::uint8_t>{0, 0, 0, 0}}},
         Expected{"1.2.3", "{dir}", std::nullopt}},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        // Runs before every case. The first pass deletes a key that was never written, and that
        // must succeed too.
        ASSERT_TRUE(platform::stand_in::delete_key(RegistryRoot::current_user,
                                                   std::string(uninstall_key_path) + "\\foo"));
        store(test_case.values);
        const auto entry = read_uninstall_entry(m_detect);
        // Checks presence first; details are compared only when an entry exists.
        ASSERT_EQ(entry.has_value(), test_case.expected.has_value());
        if (!entry) {
            continue;
        }
        // Expanded the same way `store()` expanded the written value, so the two strings match
        // exactly.
        const std::string location = expand(test_case.expected->install_location, m_folder);
        EXPECT_EQ(entry->display_version, test_case.expected->display_version);
        EXPECT_EQ(entry->install_location, location);
        // The main program is the folder joined with Foo.exe in every accepted case, even when the
        // location has a trailing separator.
        EXPECT_EQ(entry->main_program, (m_folder / "Foo.exe").string());
        // `transform` expands an expected uninstaller and leaves an empty one empty.
        EXPECT_EQ(entry->uninstaller, test_case.expected->uninstaller.transform(
                                          [&](const std::string& text) { return expand(text, m_folder); }));
    }
}

// The main program must be a file. A missing file or a folder in its place rejects the entry.
TEST_F(InstalledAppTest, MainProgramMustExistAsFile) {
    store({sz("DisplayVersion", "1.2.3"), sz("InstallLocation", "{dir}")});
    ASSERT_TRUE(read_uninstall_entry(m_detect).has_value());
    fs::remove(m_folder / "Foo.exe");
    EXPECT_FALSE(read_uninstall_entry(m_detect).has_value());
    fs::create_directory(m_folder / "Foo.exe");
    EXPECT_FALSE(read_uninstall_entry(m_detect).has_value());
    fs::remove(m_folder / "Foo.exe");
    // A symbolic link to a file is accepted, so the check follows the link.
    fs::create_symlink(m_folder / "uninst.exe", m_folder / "Foo.exe");
    EXPECT_TRUE(read_uninstall_entry(m_detect).has_value());
    // The key "other" was never written, so there is nothing to read.
    EXPECT_FALSE(read_uninstall_entry({.uninstallKey = "other", .processName = "Foo.exe"}).has_value());
}

// White space is trimmed from both ends first, then quotes. Spaces inside the quotes therefore
// survive, and several quotes at one end all go. The multi-byte sequences around the quoted x are
// trimmed as white space. Quotes are not paired: a leading quote goes even when the text ends in
// arguments. A quote inside the text stays.
TEST(TrimQuotes, WhiteSpaceThenQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\"", ""},
        {R"(  "C:\Apps\Foo"  )", R"(C:\Apps\Foo)"},
        {R"(""C:\Apps""")", R"(C:\Apps)"},
        {"\" C:\\Apps \"", " C:\\Apps "},
        {"\xE3\x80\x80\"x\"\xC2\xA0", "x"},
        {R"("C:\Apps\uninst.exe" /S)", R"(C:\Apps\uninst.exe" /S)"},
        {"a\"b", "a\"b"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trim_quotes(text), expected) << text;
    }
}

// String types are decoded from UTF-16LE into UTF-8; every other type gives nothing.
TEST(RegistryText, StringTypesOnly) {
    using platform::RegistryValue;
    // The code units a, NUL, b, NUL, NUL; a multi-string joins its parts with "\n" and drops the
    // final terminators.
    const std::vector<std::uint8_t> multi = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
    EXPECT_EQ(registry_text(RegistryValue{registry_type::multi_sz, multi}), "a\nb");
    EXPECT_EQ(registry_text(RegistryValue{registry_type::expand_sz, {'%', 0, 'A', 0, '%', 0}}), "%A%");
    // An odd last byte is ignored, leaving just "x".
    EXPECT_EQ(registry_text(RegistryValue{registry_type::sz, {'x', 0, 0xD8}}), "x");
    // A lone surrogate unit is replaced with U+FFFD in plain text.
    EXPECT_EQ(registry_text(RegistryValue{registry_type::sz, {0x00, 0xD8}}), "\xEF\xBF\xBD");
    EXPECT_EQ(registry_text(RegistryValue{registry_type::binary, {'x', 0}}), std::nullopt);
    EXPECT_EQ(registry_text(RegistryValue{registry_type::none, {}}), std::nullopt);

    // As a path, a text with an unpaired surrogate is nothing; U+FFFD itself is a character a name can hold.
    EXPECT_EQ(registry_path_text(RegistryValue{registry_type::sz, {'x', 0, 0x00, 0xD8, 0, 0}}), std::nullopt);
    // The check covers every part of a multi-string; here the second part is the lone surrogate.
    EXPECT_EQ(registry_path_text(RegistryValue{registry_type::multi_sz, {'a', 0, 0, 0, 0x00, 0xDC, 0, 0}}),
              std::nullopt);
    EXPECT_EQ(registry_path_text(RegistryValue{registry_type::sz, {0xFD, 0xFF, 0, 0}}), "\xEF\xBF\xBD");
    EXPECT_EQ(registry_path_text(RegistryValue{registry_type::multi_sz, multi}), "a\nb");
    EXPECT_EQ(registry_path_text(RegistryValue{registry_type::binary, {'x', 0}}), std::nullopt);
}

// No installed version gives not_installed whatever is offered. An older install is an update, and
// it is mandatory only when it is below a minimum that parses. Equal gives current and a higher
// version gives newer, whatever the minimum. Versions that are not three plain numbers, such as
// "1.2", "-beta", an empty string or a leading space, give unknown. Parts compare as numbers, so
// 1.10.0 is newer than 1.9.0.
TEST(AppInstallStatus, AgainstTheOfferedRelease) {
    struct StatusCase {
        std::optional<std::string> installed;
        std::string offered;
        std::optional<std::string> minimum;
        AppStatus expected;
    };
    const std::vector<StatusCase> cases = {
        {std::nullopt, "1.3.0", std::nullopt, AppStatus::not_installed},
        {std::nullopt, "nonsense", std::nullopt, AppStatus::not_installed},
        {"1.2.0", "1.3.0", std::nullopt, AppStatus::update},
        {"1.2.0", "1.3.0", "1.2.5", AppStatus::mandatory},
        {"1.2.0", "1.3.0", "1.2.0", AppStatus::update},
        {"1.2.0", "1.3.0", "x", AppStatus::update},
        {"2.0.0", "1.9.9", "3.0.0", AppStatus::newer},
        {"1.9.9", "1.9.9", "2.0.0", AppStatus::current},
        {"1.2", "1.2.3", std::nullopt, AppStatus::unknown},
        {"1.2.0", "1.2.3-beta", std::nullopt, AppStatus::unknown},
        {"", "1.2.3", std::nullopt, AppStatus::unknown},
        {" 1.2.3", "1.2.3", std::nullopt, AppStatus::unknown},
        {"1.10.0", "1.9.0", std::nullopt, AppStatus::newer},
    };
    for (const StatusCase& test_case : cases) {
        // Only the version and minimum are set; the rest of the release keeps its defaults.
        Release release;
        release.version = test_case.offered;
        release.minimumVersion = test_case.minimum;
        EXPECT_EQ(app_install_status(test_case.installed, release), test_case.expected)
            << test_case.installed.value_or("(none)") << " against " << test_case.offered;
    }
}

// The text that each status maps to.
TEST(AppInstallStatus, Texts) {
    EXPECT_EQ(app_status_text(AppStatus::not_installed), "notInstalled");
    EXPECT_EQ(app_status_text(AppStatus::current), "current");
    EXPECT_EQ(app_status_text(AppStatus::update), "update");
    EXPECT_EQ(app_status_text(AppStatus::mandatory), "mandatory");
    EXPECT_EQ(app_status_text(AppStatus::newer), "newer");
    EXPECT_EQ(app_status_text(AppStatus::unknown), "unknown");
}

}  // namespace
}  // namespace quorvex
