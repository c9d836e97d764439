/*
 * Runs the built regtool program as a child process inside a RegistrySandbox. It checks, through
 * the library's own registry readers, what the tool's set, show, delete-value and delete-key
 * commands leave behind. run_regtool spawns the tool with this process's environ, sends its output
 * to /dev/null and returns its exit code. The second test passes malformed commands, expects each
 * to fail, and checks that no key was created.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "platform/text.hpp"
#include "support/registry_sandbox.hpp"

extern char** environ;

namespace quorvex::platform {
namespace {

const std::string regtool_program = std::string(QUORVEX_BINARY_DIR) + "/tools/regtool/quorvex-regtool";

// Runs the tool with its output discarded and gives its exit code.
int run_regtool(std::vector<std::string> arguments) {
    // The program path goes first as argv[0]. The vector is taken by value so it can be changed,
    // and argv points into its strings, which stay alive until the spawn has happened.
    arguments.insert(arguments.begin(), regtool_program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opening /dev/null on descriptors 1 and 2 keeps the tool's messages, including those for the
    // refused cases, out of the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started = posix_spawn(&child, regtool_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << regtool_program;
        return -1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no expected exit code matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Regtool, WritesEveryTypeIntoTheInheritedStandInRegistry) {
    const test::RegistrySandbox sandbox;
    const std::string key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\notes)";
    // Each value is given in the text form the tool takes, and reading it back afterwards shows
    // the encoding the tool stored.
    EXPECT_EQ(run_regtool({"set", "HKCU", key, "DisplayVersion", "REG_SZ", "1.2.3"}), 0);
    EXPECT_EQ(run_regtool({"set", "HKCU", key, "InstallLocation", "REG_EXPAND_SZ", "%LOCALAPPDATA%\\Foo"}),
              0);
    EXPECT_EQ(run_regtool({"set", "HKLM", R"(SOFTWARE\Policies\Quorvex)", "VisibleApps", "REG_MULTI_SZ",
                           "notes", "", "paint"}),
              0);
    EXPECT_EQ(run_regtool({"set", "HKCU", key, "EstimatedSize", "REG_DWORD", "0x10"}), 0);
    // With "hex:1" the data is given as raw hex bytes and stored under type 1, which reads back as
    // sz. The three bytes are kept as they are, even though they are not whole UTF-16 units.
    EXPECT_EQ(run_regtool({"set", "HKCU", key, "Odd", "hex:1", "3100d8"}), 0);
    EXPECT_EQ(run_regtool({"set", "HKCU", key, "Blob", "REG_BINARY", ""}), 0);

    // A missing value reads as a default RegistryValue, so the checks below fail on their own
    // instead of throwing.
    const auto read = [&](RegistryRoot root, const std::string& key_path, std::string_view name) {
        return read_registry_value(root, key_path, name).value_or(RegistryValue{});
    };
    using namespace std::string_literals;
    // Strings are stored as UTF-16LE with their terminator, so the decoded text ends in one NUL.
    EXPECT_EQ(decode_utf16le(read(RegistryRoot::current_user, key, "DisplayVersion").data), "1.2.3\0"s);
    EXPECT_EQ(read(RegistryRoot::current_user, key, "InstallLocation").type, registry_type::expand_sz);
    const RegistryValue policy =
        read(RegistryRoot::local_machine, R"(SOFTWARE\Policies\Quorvex)", "VisibleApps");
    EXPECT_EQ(policy.type, registry_type::multi_sz);
    // Each list item ends in its own NUL and the list ends in one more. So "notes", the empty item
    // and "paint" give notes\0, \0, paint\0 and a final \0.
    EXPECT_EQ(decode_utf16le(policy.data), "notes\0\0paint\0\0"s);
    // "0x10" is parsed as hex, giving 16, which is stored as four bytes with the lowest first.
    EXPECT_EQ(read(RegistryRoot::current_user, key, "EstimatedSize").data,
              (std::vector<std::uint8_t>{16, 0, 0, 0}));
    const RegistryValue odd = read(RegistryRoot::current_user, key, "Odd");
    EXPECT_EQ(odd.type, registry_type::sz);
    EXPECT_EQ(odd.data, (std::vector<std::uint8_t>{0x31, 0x00, 0xD8}));
    EXPECT_EQ(read(RegistryRoot::current_user, key, "Blob").type, registry_type::binary);

    // show exits with 0 for an existing value and 1 for a missing one, as the check after the
    // deletion confirms.
    EXPECT_EQ(run_regtool({"show", "HKCU", key, "DisplayVersion"}), 0);
    EXPECT_EQ(run_regtool({"delete-value", "HKCU", key, "DisplayVersion"}), 0);
    EXPECT_EQ(read_registry_value(RegistryRoot::current_user, key, "DisplayVersion").error(),
              RegistryError::not_found);
    EXPECT_EQ(run_regtool({"show", "HKCU", key, "DisplayVersion"}), 1);
    EXPECT_EQ(run_regtool({"delete-key", "HKCU", key}), 0);
    EXPECT_EQ(RegistryKey::open(RegistryRoot::current_user, key).error(), RegistryError::not_found);
}

TEST(Regtool, RefusesBadInputAndWritesNothing) {
    const test::RegistrySandbox sandbox;
    // By the table, the bad commands are: a root the tool refuses, a DWORD one past 32 bits, a
    // negative DWORD, hex with an odd digit count, hex with bad digits, a bad hex type number, an
    // unknown type name, text that is not UTF-8, a missing value, a key path with an empty
    // component, an empty key to delete, and an unknown command.
    const std::vector<std::vector<std::string>> bad = {
        {"set", "HKCR", "Key", "v", "REG_SZ", "x"},
        {"set", "HKCU", "Key", "v", "REG_DWORD", "4294967296"},
        {"set", "HKCU", "Key", "v", "REG_DWORD", "-1"},
        {"set", "HKCU", "Key", "v", "REG_BINARY", "abc"},
        {"set", "HKCU", "Key", "v", "REG_BINARY", "zz"},
        {"set", "HKCU", "Key", "v", "hex:x", "00"},
        {"set", "HKCU", "Key", "v", "REG_NONSENSE", "00"},
        {"set", "HKCU", "Key", "v", "REG_SZ", "\xFF"},
        {"set", "HKCU", "Key", "v", "REG_SZ"},
        {"set", "HKCU", R"(Key\\Sub)", "v", "REG_SZ", "x"},
        {"delete-key", "HKCU", ""},
        {"frobnicate", "HKCU"},
    };
    for (const auto& arguments : bad) {
        EXPECT_NE(run_regtool(arguments), 0) << arguments.front() << " " << arguments.back();
    }
    // Every bad command names the key "Key", so its absence shows that none of them wrote anything
    // before refusing.
    EXPECT_EQ(RegistryKey::open(RegistryRoot::current_user, "Key").error(), RegistryError::not_found);
}

}  // namespace
}  // namespace quorvex::platform
