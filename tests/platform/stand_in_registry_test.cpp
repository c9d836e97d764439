/*
 * Tests the file-backed registry used on Linux. Values written through the stand_in writers are
 * read back through RegistryKey and read_registry_value, with their type and the little-endian
 * UTF-16 bytes Windows keeps. Each fixture test works inside a RegistrySandbox, whose
 * current_user_root is the folder the hive lives in, so the tests can check the on-disk layout and
 * also damage it on purpose. Other tests cover telling not_found apart from failed, escaping that
 * keeps names inside their folder, deletion, and how the hive roots come from environment
 * variables with XDG fallbacks.
 */
#include "platform/linux/stand_in_registry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/registry.hpp"
#include "platform/text.hpp"
#include "support/registry_sandbox.hpp"
#include "support/scoped_environment.hpp"

namespace quorvex::platform {
namespace {

// A raw string, so each backslash is a key separator, and each separated component becomes one
// folder level on disk, as the @Size path at the end of the first test shows.
constexpr std::string_view key_path = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\notes)";

// Reads every byte in binary mode so nothing is translated; if the file is missing the stream just
// fails and the result is an empty string.
std::string file_contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class StandInRegistry : public ::testing::Test {
protected:
    // The first check in NotFoundToldApartFromOtherFailures expects key_path to be absent, so each
    // test must start from a hive holding nothing from earlier tests.
    test::RegistrySandbox m_sandbox;
};

TEST_F(StandInRegistry, WrittenValuesReadBackWithTypeAndWindowsBytes) {
    using enum RegistryRoot;
    ASSERT_TRUE(stand_in::write_string_value(current_user, key_path, "DisplayVersion", "1.2.3"));
    ASSERT_TRUE(stand_in::write_string_value(current_user, key_path, "InstallLocation", "%LOCALAPPDATA%\\x",
                                             registry_type::expand_sz));
    ASSERT_TRUE(stand_in::write_multi_string_value(local_machine, "SOFTWARE\\Policies\\Quorvex",
                                                   "VisibleApps", {"notes", "", "paint"}));
    ASSERT_TRUE(stand_in::write_dword_value(current_user, key_path, "Size", 0x01020304));
    const std::vector<std::uint8_t> raw = {0x31, 0x00, 0x3D};
    ASSERT_TRUE(stand_in::write_value(current_user, key_path, "Raw", 99, raw));

    const auto key = RegistryKey::open(current_user, key_path);
    ASSERT_TRUE(key.has_value());
    const auto version = key->read_value("DisplayVersion");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->type, registry_type::sz);
    // UTF-16LE with a terminating NUL unit: "1.2.3" is 5 units plus the terminator, 6 units in
    // all, which is 12 bytes.
    EXPECT_EQ(version->data, (std::vector<std::uint8_t>{'1', 0, '.', 0, '2', 0, '.', 0, '3', 0, 0, 0}));
    EXPECT_EQ(key->read_value("InstallLocation")->type, registry_type::expand_sz);
    EXPECT_EQ(key->read_value("Size")->data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(key->read_value("Raw")->type, 99u);
    EXPECT_EQ(key->read_value("Raw")->data, raw);

    const auto policy = read_registry_value(local_machine, "SOFTWARE\\Policies\\Quorvex", "VisibleApps");
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->type, registry_type::multi_sz);
    using namespace std::string_literals;
    // decode_utf16le keeps NULs. The data is notes, NUL, the empty entry, NUL, paint, NUL, then
    // the list's closing NUL, so the text ends with two NULs.
    EXPECT_EQ(decode_utf16le(policy->data), "notes\0\0paint\0\0"s);

    // The documented on-disk form: one folder per key component, "@" + name, type line, raw bytes.
    const auto file = m_sandbox.current_user_root() / "Software" / "Microsoft" / "Windows" /
                      "CurrentVersion" / "Uninstall" / "notes" / "@Size";
    // The first line holds the type number in decimal (4 for this DWORD) and a newline; the raw
    // data bytes follow with no terminator.
    EXPECT_EQ(file_contents(file), "4\n\x04\x03\x02\x01");
}

TEST_F(StandInRegistry, NotFoundToldApartFromOtherFailures) {
    using enum RegistryRoot;
    EXPECT_EQ(RegistryKey::open(current_user, key_path).error(), RegistryError::not_found);
    ASSERT_TRUE(stand_in::write_string_value(current_user, key_path, "DisplayVersion", "1.0.0"));
    const auto key = RegistryKey::open(current_user, key_path);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->read_value("InstallLocation").error(), RegistryError::not_found);
    // Value names are matched by exact case here, so the lowercase spelling of an existing value
    // is not_found.
    EXPECT_EQ(key->read_value("displayversion").error(), RegistryError::not_found);
    // DisplayVersion exists only as the value file "@DisplayVersion", not as a folder, so treating
    // it as a subkey gives not_found.
    EXPECT_EQ(RegistryKey::open(current_user, std::string(key_path) + "\\DisplayVersion").error(),
              RegistryError::not_found);

    // A value file that is not in the stored form, or a folder where a value file belongs.
    const auto folder = m_sandbox.current_user_root() / *stand_in::key_folder(key_path);
    // "one" is not a decimal type number, so the file exists but is not in the stored form;
    // reading it gives failed rather than not_found.
    std::ofstream(folder / "@Broken") << "one\n\x01";
    std::filesystem::create_directory(folder / "@Folder");
    EXPECT_EQ(key->read_value("Broken").error(), RegistryError::failed);
    EXPECT_EQ(key->read_value("Folder").error(), RegistryError::failed);
    // A named pipe or a device where a value file belongs is neither waited on nor read.
    ASSERT_EQ(::mkfifo((folder / "@Pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "@Zero");
    // The pipe would block with no writer and /dev/zero never ends, so both must be refused before
    // any read, giving failed.
    EXPECT_EQ(key->read_value("Pipe").error(), RegistryError::failed);
    EXPECT_EQ(key->read_value("Zero").error(), RegistryError::failed);
    // An empty component between two backslashes is an invalid path, so the result is failed, not
    // not_found.
    EXPECT_EQ(RegistryKey::open(current_user, "Software\\\\Quorvex").error(), RegistryError::failed);
}

TEST_F(StandInRegistry, LargeValuesAreReadWhole) {
    // At 300,000 bytes the value is far larger than the others, which checks that the read returns
    // all of it and not a cut-short part.
    const std::vector<std::uint8_t> large(300'000, 0xAB);
    ASSERT_TRUE(
        stand_in::write_value(RegistryRoot::current_user, "Big", "Blob", registry_type::binary, large));
    EXPECT_EQ(read_registry_value(RegistryRoot::current_user, "Big", "Blob")->data, large);
}

TEST_F(StandInRegistry, NamesCannotLeaveTheirFolder) {
    using enum RegistryRoot;
    // Dot names, slashes, an embedded NUL (the length of 5 keeps it), a lone "@", a name that
    // looks escaped, the empty name and non-ASCII bytes must all round-trip.
    const std::vector<std::string> names = {"..",  ".", "../../escape", "a/b", std::string("nul\0x", 5), "@",
                                            "%41", "",  "\xC3\xA9"};
    for (const std::string& name : names) {
        ASSERT_TRUE(stand_in::write_dword_value(current_user, "Key", name, 7)) << name;
        const std::string escaped = stand_in::escape_name(name);
        // With no '/' and no leading '.', an escaped name can never be "..", ".", or a path into
        // another folder.
        EXPECT_EQ(escaped.find('/'), std::string::npos);
        EXPECT_FALSE(escaped.starts_with('.'));
        EXPECT_EQ(read_registry_value(current_user, "Key", name)->data,
                  (std::vector<std::uint8_t>{7, 0, 0, 0}));
    }
    ASSERT_TRUE(stand_in::write_dword_value(current_user, R"(..\..\..\escape)", "v", 1));
    // Key components are escaped as well, but only the leading dot of ".." changes, to %2E; the
    // three levels stay inside the hive root instead of climbing out of it.
    EXPECT_TRUE(
        std::filesystem::exists(m_sandbox.current_user_root() / "%2E." / "%2E." / "%2E." / "escape" / "@v"));
    // '/', '\\', '@' and '%' each become '%' plus two hex digits. Because '%' itself is escaped,
    // "%41" cannot collide with "A".
    EXPECT_EQ(stand_in::escape_name("a/b\\c@d%e"), "a%2Fb%5Cc%40d%25e");
    // Distinct names stay distinct after escaping.
    EXPECT_NE(stand_in::escape_name("%41"), stand_in::escape_name("A"));
    // An empty component between two backslashes, and a trailing backslash (next line), are both
    // refused before anything is written.
    EXPECT_FALSE(stand_in::write_dword_value(current_user, R"(Key\\Sub)", "v", 1).has_value());
    EXPECT_FALSE(stand_in::write_dword_value(current_user, "Key\\", "v", 1).has_value());
}

TEST_F(StandInRegistry, DeletingValuesAndKeys) {
    using enum RegistryRoot;
    ASSERT_TRUE(stand_in::write_string_value(current_user, key_path, "DisplayVersion", "1.0.0"));
    ASSERT_TRUE(stand_in::write_string_value(current_user, std::string(key_path) + "\\Sub", "X", "y"));
    ASSERT_TRUE(stand_in::delete_value(current_user, key_path, "DisplayVersion"));
    EXPECT_EQ(read_registry_value(current_user, key_path, "DisplayVersion").error(),
              RegistryError::not_found);
    // Deleting a value that is already gone, or one whose key never existed, counts as success.
    EXPECT_TRUE(stand_in::delete_value(current_user, key_path, "DisplayVersion"));
    EXPECT_TRUE(stand_in::delete_value(current_user, "Missing\\Key", "DisplayVersion"));
    ASSERT_TRUE(stand_in::delete_key(current_user, key_path));
    EXPECT_EQ(RegistryKey::open(current_user, key_path).error(), RegistryError::not_found);
    EXPECT_TRUE(RegistryKey::open(current_user, R"(Software\Microsoft)").has_value());
    EXPECT_TRUE(stand_in::delete_key(current_user, key_path));
    // An empty path would name the hive root itself, and is refused.
    EXPECT_FALSE(stand_in::delete_key(current_user, "").has_value());
}

// Not a fixture test, so only the environment set here decides the roots. The QUORVEX_REGISTRY_*
// variables win when set. Otherwise HKCU goes under an absolute XDG_DATA_HOME, then under
// HOME/.local/share; HKLM goes under /etc.
TEST(StandInRegistryRoots, EnvironmentThenXdgDefaults) {
    test::ScopedEnvironment environment;
    environment.remove("QUORVEX_REGISTRY_HKCU");
    environment.remove("QUORVEX_REGISTRY_HKLM");
    environment.set("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::current_user),
              std::filesystem::path("/data/home/quorvex-registry/HKEY_CURRENT_USER"));
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::local_machine),
              std::filesystem::path("/etc/quorvex-registry/HKEY_LOCAL_MACHINE"));
    // A relative XDG_DATA_HOME is ignored, and the HOME fallback is used instead.
    environment.set("XDG_DATA_HOME", "relative/ignored");
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::current_user),
              std::filesystem::path("/home/someone/.local/share/quorvex-registry/HKEY_CURRENT_USER"));
    environment.remove("HOME");
    // With no usable data folder there is no HKCU root, and then opening any key gives failed
    // rather than not_found.
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::current_user), std::nullopt);
    EXPECT_EQ(RegistryKey::open(RegistryRoot::current_user, "Software").error(), RegistryError::failed);
    environment.set("QUORVEX_REGISTRY_HKCU", "/tmp/hkcu");
    environment.set("QUORVEX_REGISTRY_HKLM", "/tmp/hklm");
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::current_user), std::filesystem::path("/tmp/hkcu"));
    EXPECT_EQ(stand_in::hive_root(RegistryRoot::local_machine), std::filesystem::path("/tmp/hklm"));
}

}  // namespace
}  // namespace quorvex::platform
