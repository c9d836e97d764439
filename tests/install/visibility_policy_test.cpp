/*
 * Tests how the visibility policy comes from the registry. visibility_policy_from_registry turns a
 * read outcome into Unrestricted, Restricted with a set of ids, or Faulty. next_policy_entry cuts
 * a comma list into trimmed entries, policy_admits answers for a single id, and
 * read_visibility_policy reads the value under policy_key_path. describe renders a policy as text,
 * so failed comparisons show both sides, and the cases are fed UTF-16LE bytes built by utf16.
 */
#include "install/visibility_policy.hpp"

#include <gtest/gtest.h>

#include "platform/linux/stand_in_registry.hpp"
#include "platform/text.hpp"
#include "support/registry_sandbox.hpp"

namespace quorvex {
namespace {

using Kind = VisibilityPolicy::Kind;
using platform::RegistryError;
using platform::RegistryValue;
namespace registry_type = platform::registry_type;

std::vector<std::uint8_t> utf16(std::string_view text) {
    // value() throws when the text cannot be encoded, which fails the test instead of passing on
    // wrong bytes.
    return platform::encode_utf16le(text).value();
}

const VisibilityPolicy faulty{.kind = Kind::Faulty, .ids = {}};

VisibilityPolicy restricted(std::set<std::string> ids) {
    return {.kind = Kind::Restricted, .ids = std::move(ids)};
}

// The policy as a text, so that a mismatch shows both sides.
std::string describe(const VisibilityPolicy& policy) {
    // Ids follow in set order, so equal sets give equal texts.
    std::string text = policy.kind == Kind::Unrestricted ? "Unrestricted"
                       : policy.kind == Kind::Restricted ? "Restricted"
                                                         : "Faulty";
    for (const std::string& id : policy.ids) {
        text += " " + id;
    }
    return text;
}

TEST(VisibilityPolicyFromRegistry, OutcomesAndRules) {
    using namespace std::string_literals;
    // Ids of 41 and 40 characters probe the length limit: 40 is admitted, while 41 makes the whole
    // policy Faulty.
    const std::string forty_one(41, 'a');
    const std::string forty = std::string(40, 'a');
    struct Case {
        std::string label;
        std::expected<RegistryValue, RegistryError> outcome;
        VisibilityPolicy expected;
    };
    // A missing value leaves the default policy, and any other read failure gives Faulty. Only sz
    // and multi_sz are accepted. In a plain string, entries are trimmed, empty ones dropped and
    // duplicates merged by the set, and only the final NUL is allowed. A multi-string splits at
    // NULs, never at commas. One bad id makes the whole policy Faulty, for example upper case, a
    // single character, a digit or hyphen first, or an unpaired surrogate.
    const std::vector<Case> cases = {
        {"no key or value", std::unexpected(RegistryError::not_found), VisibilityPolicy{}},
        {"access denied", std::unexpected(RegistryError::failed), faulty},
        {"comma list", RegistryValue{registry_type::sz, utf16(" notes , paint,notes,, ,\0"s)},
         restricted({"notes", "paint"})},
        {"empty text", RegistryValue{registry_type::sz, {}}, restricted({})},
        {"only spaces and commas", RegistryValue{registry_type::sz, utf16(" , ,\t,\0\0"s)}, restricted({})},
        {"NUL inside a text is no separator", RegistryValue{registry_type::sz, utf16("notes\0paint\0"s)},
         faulty},
        {"multi-string", RegistryValue{registry_type::multi_sz, utf16("notes\0\0 paint \0\0"s)},
         restricted({"notes", "paint"})},
        {"comma inside a multi-string", RegistryValue{registry_type::multi_sz, utf16("notes,paint\0\0"s)},
         faulty},
        {"empty multi-string", RegistryValue{registry_type::multi_sz, utf16("\0"s)}, restricted({})},
        {"ideographic space trimmed", RegistryValue{registry_type::multi_sz, utf16("\xE3\x80\x80notes\0\0"s)},
         restricted({"notes"})},
        {"upper case", RegistryValue{registry_type::sz, utf16("notes,Paint")}, faulty},
        {"single character", RegistryValue{registry_type::sz, utf16("notes,p")}, faulty},
        {"41 characters", RegistryValue{registry_type::sz, utf16("notes," + forty_one)}, faulty},
        {"40 characters", RegistryValue{registry_type::sz, utf16(forty + ",a-1")},
         restricted({forty, "a-1"})},
        {"digit first", RegistryValue{registry_type::sz, utf16("notes,1paint")}, faulty},
        {"hyphen first", RegistryValue{registry_type::sz, utf16("-paint,notes")}, faulty},
        {"unpaired surrogate", RegistryValue{registry_type::sz, {'a', 0, 'b', 0, 0x00, 0xD8}}, faulty},
        {"expandable string", RegistryValue{registry_type::expand_sz, utf16("notes")}, faulty},
        {"dword", RegistryValue{registry_type::dword, {1, 0, 0, 0}}, faulty},
        {"type 12", RegistryValue{12, utf16("notes")}, faulty},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(describe(visibility_policy_from_registry(test_case.outcome)), describe(test_case.expected))
            << test_case.label;
    }
}

TEST(VisibilityPolicy, NextPolicyEntryCursor) {
    // The view is advanced past each entry returned. Empty entries and whitespace-only ones are
    // skipped, and once the end is reached every further call gives nullopt.
    std::string_view remaining = " notes ,, paint,\t,";
    EXPECT_EQ(next_policy_entry(remaining), "notes");
    EXPECT_EQ(next_policy_entry(remaining), "paint");
    EXPECT_EQ(next_policy_entry(remaining), std::nullopt);
    EXPECT_EQ(next_policy_entry(remaining), std::nullopt);
    std::string_view empty;
    EXPECT_EQ(next_policy_entry(empty), std::nullopt);
}

TEST(VisibilityPolicy, Admits) {
    // The default policy admits any id.
    EXPECT_TRUE(policy_admits(VisibilityPolicy{}, "notes"));
    EXPECT_TRUE(policy_admits(restricted({"paint"}), "paint"));
    EXPECT_FALSE(policy_admits(restricted({"paint"}), "notes"));
    EXPECT_FALSE(policy_admits(restricted({"paint"}), "Paint"));
    EXPECT_FALSE(policy_admits(restricted({}), "paint"));
    // Faulty admits nothing, even when its ids contain the one asked about.
    EXPECT_FALSE(policy_admits(VisibilityPolicy{.kind = Kind::Faulty, .ids = {"paint"}}, "paint"));
}

TEST(VisibilityPolicy, ReadFromTheStandInRegistry) {
    const test::RegistrySandbox sandbox;
    using platform::RegistryRoot;
    // No policy value exists yet, so the default policy comes back.
    EXPECT_EQ(describe(read_visibility_policy()), describe(VisibilityPolicy{}));
    ASSERT_TRUE(
        platform::stand_in::write_dword_value(RegistryRoot::local_machine, policy_key_path, "Other", 1));
    EXPECT_EQ(describe(read_visibility_policy()), describe(VisibilityPolicy{}));
    ASSERT_TRUE(platform::stand_in::write_string_value(RegistryRoot::local_machine, policy_key_path,
                                                       policy_value_name, " notes , paint,notes,, "));
    EXPECT_EQ(describe(read_visibility_policy()), describe(restricted({"notes", "paint"})));
    ASSERT_TRUE(platform::stand_in::write_multi_string_value(RegistryRoot::local_machine, policy_key_path,
                                                             policy_value_name, {"notes", "", " paint "}));
    EXPECT_EQ(describe(read_visibility_policy()), describe(restricted({"notes", "paint"})));
    ASSERT_TRUE(platform::stand_in::write_string_value(RegistryRoot::local_machine, policy_key_path,
                                                       policy_value_name, "notes", registry_type::expand_sz));
    EXPECT_EQ(read_visibility_policy().kind, Kind::Faulty);

    // A value that exists but cannot be read.
    ASSERT_TRUE(
        platform::stand_in::delete_value(RegistryRoot::local_machine, policy_key_path, policy_value_name));
    // A directory where the value's file belongs makes the read fail with something other than not
    // found, so the policy is Faulty rather than the default.
    std::filesystem::create_directory(sandbox.local_machine_root() /
                                      *platform::stand_in::key_folder(policy_key_path) /
                                      platform::stand_in::value_file_name(policy_value_name));
    EXPECT_EQ(read_visibility_policy().kind, Kind::Faulty);
}

}  // namespace
}  // namespace quorvex
