/*
 * Tests validate_catalog, which returns the label of the first rule a catalog breaks or nothing
 * when it is acceptable, and the text helpers its rules use. A table of cases each changes the
 * first of two valid sample apps and names the expected label. Separate tests show that
 * catalog-level rules win over app rules and that apps are checked in list order.
 * is_valid_exe_name, is_blank and utf16_length are tested on their own tables, covering limits,
 * case, white space, look-alike characters and broken UTF-8.
 */
#include "catalog/content_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/catalog_samples.hpp"

namespace quorvex {
namespace {

using Label = std::optional<std::string_view>;

// Returns `piece` joined `count` times, or an empty string for zero.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text.append(piece);
    return text;
}

// An id change that keeps the download path consistent, so only the id rule is exercised.
void set_id(App& app, std::string_view id) {
    // The path is rebuilt from the new id and the release's current version, e.g. id "ab" with
    // version 1.2.3 gives "files/ab/1.2.3/setup.exe".
    app.id = id;
    app.release.file.path = "files/" + std::string(id) + "/" + app.release.version + "/setup.exe";
}

// One row of the table: `what` names the case in failure messages, `change` alters the app, and
// `label` is the expected result, where nothing means the catalog passes.
struct AppCase {
    const char* what;
    std::function<void(App&)> change;
    Label label;
};

// Each case changes the first of two valid apps; the second stays valid.
const AppCase app_cases[] = {
    {"sample is valid", [](App&) {}, std::nullopt},
    // Ids.
    {"id of one letter", [](App& a) { set_id(a, "a"); }, content_label::app_id},
    {"id of 41 bytes", [](App& a) { set_id(a, repeat("a", 41)); }, content_label::app_id},
    {"id of 40 bytes", [](App& a) { set_id(a, repeat("a", 40)); }, std::nullopt},
    {"id ab", [](App& a) { set_id(a, "ab"); }, std::nullopt},
    {"id a-1", [](App& a) { set_id(a, "a-1"); }, std::nullopt},
    {"empty id", [](App& a) { set_id(a, ""); }, content_label::app_id},
    {"id starting with a digit", [](App& a) { set_id(a, "1ab"); }, content_label::app_id},
    {"id starting with -", [](App& a) { set_id(a, "-ab"); }, content_label::app_id},
    {"id with upper case", [](App& a) { set_id(a, "aBc"); }, content_label::app_id},
    {"id with underscore", [](App& a) { set_id(a, "a_b"); }, content_label::app_id},
    {"id with dot", [](App& a) { set_id(a, "a.b"); }, content_label::app_id},
    {"id with non-ASCII letter", [](App& a) { set_id(a, "b\u00e4r"); }, content_label::app_id},
    // Name and description, counted in UTF-16 units.
    {"name of 60 accented letters", [](App& a) { a.name = repeat("\u00e9", 60); }, std::nullopt},
    {"name of 61 accented letters", [](App& a) { a.name = repeat("\u00e9", 61); },
     content_label::description},
    {"name of 30 emoji", [](App& a) { a.name = repeat("\U0001F600", 30); }, std::nullopt},
    {"name of 31 emoji", [](App& a) { a.name = repeat("\U0001F600", 31); }, content_label::description},
    {"name of 60 euro signs", [](App& a) { a.name = repeat("\u20ac", 60); }, std::nullopt},
    {"empty name", [](App& a) { a.name = ""; }, content_label::description},
    {"name of spaces", [](App& a) { a.name = "   "; }, content_label::description},
    {"name of no-break spaces", [](App& a) { a.name = "\u00a0\u00a0"; }, content_label::description},
    {"name of line breaks", [](App& a) { a.name = "\r\n\n"; }, content_label::description},
    {"name of zero-width space", [](App& a) { a.name = "\u200b"; }, std::nullopt},
    {"name of byte-order mark", [](App& a) { a.name = "\ufeff"; }, std::nullopt},
    {"description of 300 units", [](App& a) { a.description = repeat("x", 300); }, std::nullopt},
    {"description of 301 units", [](App& a) { a.description = repeat("x", 301); },
     content_label::description},
    {"blank description", [](App& a) { a.description = "\u3000\t"; }, content_label::description},
    // Installer kind.
    {"installer in other case", [](App& a) { a.installer = "NSIS-per-user"; }, content_label::installer_kind},
    {"installer msi", [](App& a) { a.installer = "msi"; }, content_label::installer_kind},
    // Detection data.
    {"uninstall key in braces", [](App& a) { a.detect.uninstallKey = "{12AB-34CD}"; },
     content_label::detection},
    {"uninstall key with backslash", [](App& a) { a.detect.uninstallKey = "a\\b"; },
     content_label::detection},
    {"uninstall key of 81 bytes", [](App& a) { a.detect.uninstallKey = repeat("k", 81); },
     content_label::detection},
    {"uninstall key of 80 bytes", [](App& a) { a.detect.uninstallKey = repeat("k", 80); }, std::nullopt},
    {"uninstall key with space, dot, underscore", [](App& a) { a.detect.uninstallKey = "My App 2.0_x-y"; },
     std::nullopt},
    {"empty uninstall key", [](App& a) { a.detect.uninstallKey = ""; }, content_label::detection},
    {"process name App.EXE", [](App& a) { a.detect.processName = "App.EXE"; }, content_label::detection},
    {"process name with space", [](App& a) { a.detect.processName = "my app.exe"; },
     content_label::detection},
    {"process name App_2.x64.exe", [](App& a) { a.detect.processName = "App_2.x64.exe"; }, std::nullopt},
    // Release.
    {"version 1.0", [](App& a) { a.release.version = "1.0"; }, content_label::version},
    {"notes of 4000 units", [](App& a) { a.release.notes = repeat("n", 4000); }, std::nullopt},
    {"notes of 4001 units", [](App& a) { a.release.notes = repeat("n", 4001); }, content_label::version},
    {"blank notes", [](App& a) { a.release.notes = "\u2028"; }, content_label::version},
    {"empty publishedAt", [](App& a) { a.release.publishedAt = ""; }, std::nullopt},
    {"publishedAt of 40 bytes", [](App& a) { a.release.publishedAt = repeat("d", 40); }, std::nullopt},
    {"publishedAt of 41 bytes", [](App& a) { a.release.publishedAt = repeat("d", 41); },
     content_label::version},
    {"publishedAt not a date", [](App& a) { a.release.publishedAt = "gestern"; }, std::nullopt},
    {"minimum equal to version", [](App& a) { a.release.minimumVersion = "1.2.3"; }, std::nullopt},
    {"minimum below version", [](App& a) { a.release.minimumVersion = "1.2.2"; }, std::nullopt},
    {"minimum above version", [](App& a) { a.release.minimumVersion = "1.10.0"; },
     content_label::minimum_version},
    {"minimum without Version", [](App& a) { a.release.minimumVersion = "1.0"; },
     content_label::minimum_version},
    // Download path for id "alpha", version 1.2.3.
    {"path with sub directory", [](App& a) { a.release.file.path = "files/alpha/1.2.3/sub/setup.exe"; },
     content_label::download_path},
    {"path with leading /", [](App& a) { a.release.file.path = "/files/alpha/1.2.3/setup.exe"; },
     content_label::download_path},
    {"path ending in /", [](App& a) { a.release.file.path = "files/alpha/1.2.3/"; },
     content_label::download_path},
    {"path of other version", [](App& a) { a.release.file.path = "files/alpha/1.2.4/setup.exe"; },
     content_label::download_path},
    {"path of other app", [](App& a) { a.release.file.path = "files/other/1.2.3/setup.exe"; },
     content_label::download_path},
    {"path with upper-case ending", [](App& a) { a.release.file.path = "files/alpha/1.2.3/setup.EXE"; },
     content_label::download_path},
    {"path of file name only", [](App& a) { a.release.file.path = "setup.exe"; },
     content_label::download_path},
    {"path with doubled slash", [](App& a) { a.release.file.path = "files//alpha/1.2.3/setup.exe"; },
     content_label::download_path},
    {"path with dotted file name", [](App& a) { a.release.file.path = "files/alpha/1.2.3/setup.x64.exe"; },
     std::nullopt},
    // Size and digest.
    {"size 0", [](App& a) { a.release.file.size = 0; }, content_label::checksum},
    {"size 1", [](App& a) { a.release.file.size = 1; }, std::nullopt},
    {"size 2^31", [](App& a) { a.release.file.size = 2'147'483'648u; }, std::nullopt},
    {"size 2^31 + 1", [](App& a) { a.release.file.size = 2'147'483'649u; }, content_label::checksum},
    {"digest in upper case", [](App& a) { a.release.file.sha256 = repeat("AB", 32); },
     content_label::checksum},
    {"digest of 63 digits", [](App& a) { a.release.file.sha256 = repeat("a", 63); }, content_label::checksum},
    {"digest of 65 digits", [](App& a) { a.release.file.sha256 = repeat("a", 65); }, content_label::checksum},
    {"digest with non-hex letter", [](App& a) { a.release.file.sha256 = repeat("a", 63) + "g"; },
     content_label::checksum},
    // The first broken rule of an app names the label.
    {"bad name before bad installer",
     [](App& a) {
         // A blank name breaks the name rule, reported as description, and "msi" breaks the
         // installer rule; description is expected, so the name is checked before the installer.
         a.name = " ";
         a.installer = "msi";
     },
     content_label::description},
    {"bad size before bad digest",
     [](App& a) {
         // A size of 0 and an empty digest both break rules under the checksum label.
         a.release.file.size = 0;
         a.release.file.sha256 = "";
     },
     content_label::checksum},
};

// Each case gets a fresh catalog, so no change carries into the next case. Names and descriptions
// report under the description label and notes and publishedAt under the version label. Lengths
// count UTF-16 units: an accented letter is one unit, so 60 fit and 61 do not, and an emoji is
// two, so 30 (60 units) fit and 31 (62) do not.
TEST(ValidateCatalog, AppRules) {
    for (const AppCase& test : app_cases) {
        Catalog catalog =
            test::sample_catalog("stable", {test::sample_app("alpha"), test::sample_app("beta")});
        test.change(catalog.apps[0]);
        EXPECT_EQ(validate_catalog(catalog, "stable"), test.label) << test.what;
    }
}

// Catalog-level rules decide before any app is looked at.
TEST(ValidateCatalog, CatalogRulesComeFirst) {
    EXPECT_EQ(validate_catalog(test::sample_catalog("stable"), "stable"), std::nullopt);

    Catalog catalog = test::sample_catalog("stable", {test::sample_app("alpha")});
    EXPECT_EQ(validate_catalog(catalog, "stable"), std::nullopt);
    // The channel must match exactly; case and a trailing space both count.
    EXPECT_EQ(validate_catalog(catalog, "beta"), content_label::wrong_channel);
    EXPECT_EQ(validate_catalog(catalog, "Stable"), content_label::wrong_channel);
    EXPECT_EQ(validate_catalog(catalog, "stable "), content_label::wrong_channel);

    // The app is broken from here on, yet serial 0 is reported first; with schema 2 added,
    // unknown_format is reported even though the channel "beta" also mismatches.
    catalog.apps[0].installer = "msi";
    catalog.serial = 0;
    EXPECT_EQ(validate_catalog(catalog, "stable"), content_label::serial_number);
    catalog.schema = 2;
    EXPECT_EQ(validate_catalog(catalog, "beta"), content_label::unknown_format);
}

// The first app in list order that breaks a rule names the label.
TEST(ValidateCatalog, AppsAreCheckedInListOrder) {
    Catalog catalog = test::sample_catalog("stable", {test::sample_app("alpha"), test::sample_app("beta")});
    catalog.apps[1].installer = "msi";
    EXPECT_EQ(validate_catalog(catalog, "stable"), content_label::installer_kind);

    // Once the first app also breaks a rule, its label replaces the second app's.
    catalog.apps[0].release.file.size = 0;
    EXPECT_EQ(validate_catalog(catalog, "stable"), content_label::checksum);

    Catalog twice = test::sample_catalog(
        "stable", {test::sample_app("alpha"), test::sample_app("beta"), test::sample_app("alpha")});
    // The third app both repeats the id "alpha" and has size 0, and app_id is expected, so the
    // repeated id is reported before that app's size.
    twice.apps[2].release.file.size = 0;
    EXPECT_EQ(validate_catalog(twice, "stable"), content_label::app_id);

    // An app with own_app_id is held to the same name rule as any other.
    Catalog own = test::sample_catalog("stable", {test::sample_app(own_app_id)});
    own.apps[0].name = "";
    EXPECT_EQ(validate_catalog(own, "stable"), content_label::description);
}

// A valid name is one or more ASCII letters, digits, '_', '-' or '.' starting with a letter or
// digit, ending in lower-case ".exe", up to 125 bytes in all: 121 + 4 passes and 122 + 4 fails.
// The last case carries an embedded zero byte through an explicit length.
TEST(IsValidExeName, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"a.exe", true},
        {"App_2.x64.exe", true},
        {"9-lives.exe", true},
        {repeat("a", 121) + ".exe", true},
        {repeat("a", 122) + ".exe", false},
        {".exe", false},
        {"app.ex", false},
        {"App.EXE", false},
        {"app.Exe", false},
        {"-app.exe", false},
        {"_app.exe", false},
        {".app.exe", false},
        {"my app.exe", false},
        {"dir/app.exe", false},
        {"dir\\app.exe", false},
        {"\u00e4pp.exe", false},
        {"app.exe ", false},
        {"app.exe.txt", false},
        {"", false},
        {std::string("a\0b.exe", 7), false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_exe_name(name), valid) << name;
}

// Empty text is blank, and so is every listed white-space character, alone or around a space; one
// visible character between them makes the text not blank.
TEST(IsBlank, EveryWhiteSpaceCharacterAndLookAlikes) {
    const std::string_view white_space[] = {
        "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
        "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
        "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    EXPECT_TRUE(is_blank(""));
    for (const std::string_view character : white_space) {
        // The message shows the character's UTF-16 length because the character itself may not
        // print visibly.
        EXPECT_TRUE(is_blank(character)) << utf16_length(character);
        EXPECT_TRUE(is_blank(std::string(character) + " " + std::string(character)));
        EXPECT_FALSE(is_blank(std::string(character) + "x" + std::string(character)));
    }
    // Zero-width and format characters are not white space, and neither are lone or cut-off UTF-8
    // bytes, even those that begin a white-space character.
    const std::string_view not_white_space[] = {
        "\u200b", "\ufeff", "\u180e", "\u00ad",   "x", std::string_view("\0", 1),
        "\x1f",   "\x85",   "\xc2",   "\xe2\x80",
    };
    for (const std::string_view text : not_white_space) EXPECT_FALSE(is_blank(text)) << text.size();
}

// Characters up to U+FFFF count as one unit whatever their UTF-8 length, and those above count as
// two.
TEST(Utf16Length, CountsOnTheUtf8Bytes) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\u00e9"), 1u);
    EXPECT_EQ(utf16_length("\u20ac"), 1u);
    EXPECT_EQ(utf16_length("\uffff"), 1u);
    EXPECT_EQ(utf16_length("\U00010000"), 2u);
    // 1 for 'a', 1 for the accented letter, 1 for the euro sign and 2 for the emoji give 5.
    EXPECT_EQ(utf16_length("a\u00e9\u20ac\U0001F600"), 5u);
}

}  // namespace
}  // namespace quorvex
