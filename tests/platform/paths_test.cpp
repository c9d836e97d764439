/*
 * Checks the string rules for Windows and POSIX paths with tables that run on any host: when a
 * path is absolute, when two paths name the same place component by component, and how parent,
 * file name and join split or build a path. It then checks how UTF-8 text and native
 * std::filesystem paths convert into each other, using real files in a temporary directory. It
 * also checks what each side does with units the other cannot hold. The table tests share nothing,
 * while the native test writes every name into one TemporaryDirectory and lists it back.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "support/files.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::platform {
namespace {

TEST(WindowsPaths, Absolute) {
    struct Case {
        std::string_view path;
        bool absolute;
    };
    const std::vector<Case> cases = {
        {R"(C:\Apps)", true},
        {"C:/Apps", true},
        {R"(c:\)", true},
        {"C:", false},
        {"C:Apps", false},
        {R"(\Apps)", false},
        {"/Apps", false},
        {"Apps", false},
        {"", false},
        {R"(%LOCALAPPDATA%\Foo)", false},
        {R"(1:\Apps)", false},
        {R"(\\server\share)", true},
        {R"(\\server\share\Apps)", true},
        {"//server/share/Apps", true},
        {R"(\\server)", false},
        {R"(\\server\)", false},
        {R"(\\?\C:\Apps)", true},
        {R"(\\?\UNC\server\share)", true},
        {R"(\\?\Volume{1234}\Apps)", true},
        {R"(\\.\COM1)", true},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(windows_path_is_absolute(test_case.path), test_case.absolute) << test_case.path;
    }
}

TEST(WindowsPaths, ComponentComparison) {
    struct Case {
        std::string_view left;
        std::string_view right;
        bool equal;
    };
    const std::vector<Case> cases = {
        {R"(C:\Apps\Foo)", R"(c:\Apps\Foo\)", true},
        {R"(C:\Apps\Foo)", "C:/Apps//Foo/.", true},
        {R"(C:\Apps\.\Foo)", R"(C:\Apps\Foo)", true},
        {R"(C:\Apps\Foo)", R"(C:\apps\foo)", false},
        {R"(C:\Apps\..\Foo)", R"(C:\Foo)", false},
        {R"(C:\Apps)", "C:Apps", false},
        {R"(C:\Apps)", R"(D:\Apps)", false},
        {R"(\Apps)", R"(C:\Apps)", false},
        {R"(\\server\share\Apps)", "//server/share/Apps/", true},
        {R"(\\server\share)", R"(\\server\share\)", true},
        {R"(\\Server\share)", R"(\\server\share)", false},
        {R"(\\?\C:\Apps)", R"(C:\Apps)", false},
        {R"(\\?\c:\Apps)", R"(\\?\C:\Apps\)", true},
        {R"(\\?\C:\a/b)", R"(\\?\C:\a\b)", false},
        {R"(\\?\UNC\server\share\a)", R"(\\server\share\a)", false},
        {R"(\\.\COM1)", R"(\\.\COM1\)", true},
        {"", "", true},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(windows_paths_equal(test_case.left, test_case.right), test_case.equal)
            << test_case.left << " vs " << test_case.right;
    }
}

TEST(WindowsPaths, ParentFileNameAndJoin) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> parent;
        std::optional<std::string_view> file_name;
    };
    const std::vector<Case> cases = {
        {R"(C:\Apps\Foo\uninst.exe)", R"(C:\Apps\Foo\)", "uninst.exe"},
        {R"(C:\uninst.exe)", R"(C:\)", "uninst.exe"},
        {R"(C:\Apps\Foo\.)", R"(C:\Apps\)", "Foo"},
        {R"(C:\Apps\..)", R"(C:\Apps\)", std::nullopt},
        {"uninst.exe", "", "uninst.exe"},
        {R"(C:\)", std::nullopt, std::nullopt},
        {R"(\\server\share)", std::nullopt, std::nullopt},
        {R"(\\server\share\u.exe)", R"(\\server\share\)", "u.exe"},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(windows_path_parent(test_case.path), test_case.parent) << test_case.path;
        EXPECT_EQ(windows_path_file_name(test_case.path), test_case.file_name) << test_case.path;
    }
    // The parent keeps the input's case, c:\Apps\Foo\, and it still equals C:\Apps\Foo because
    // only the drive letter differs in case and the trailing separator is ignored. The dereference
    // relies on this path having a parent.
    EXPECT_TRUE(windows_paths_equal(*windows_path_parent(R"(c:\Apps\Foo\Uninst.EXE)"), R"(C:\Apps\Foo)"));
    // Join adds a separator only when the left side does not already end in one, and it keeps
    // whichever slash style is there, as the forward-slash case shows.
    EXPECT_EQ(windows_path_join(R"(C:\Apps\Foo)", "Foo.exe"), R"(C:\Apps\Foo\Foo.exe)");
    EXPECT_EQ(windows_path_join(R"(C:\Apps\Foo\)", "Foo.exe"), R"(C:\Apps\Foo\Foo.exe)");
    EXPECT_EQ(windows_path_join("C:/Apps/Foo/", "Foo.exe"), "C:/Apps/Foo/Foo.exe");
}

// On POSIX only a leading "/" makes a path absolute, so a Windows drive path is relative. Equality
// drops repeated and trailing slashes and ".", and a leading "//" counts as "/". Case and ".."
// still matter.
TEST(PosixPaths, Rules) {
    EXPECT_TRUE(posix_path_is_absolute("/opt/foo"));
    EXPECT_FALSE(posix_path_is_absolute("opt/foo"));
    EXPECT_FALSE(posix_path_is_absolute("./opt"));
    EXPECT_FALSE(posix_path_is_absolute(""));
    EXPECT_FALSE(posix_path_is_absolute(R"(C:\Apps)"));

    EXPECT_TRUE(posix_paths_equal("/opt/foo", "/opt//foo/./"));
    EXPECT_TRUE(posix_paths_equal("//opt/foo", "/opt/foo"));
    EXPECT_FALSE(posix_paths_equal("/opt/Foo", "/opt/foo"));
    EXPECT_FALSE(posix_paths_equal("/opt/../foo", "/foo"));
    EXPECT_FALSE(posix_paths_equal("opt/foo", "/opt/foo"));
    EXPECT_FALSE(posix_paths_equal(R"(/opt\foo)", "/opt/foo"));

    EXPECT_EQ(posix_path_parent("/opt/foo/uninst.exe"), "/opt/foo/");
    EXPECT_EQ(posix_path_parent("/uninst.exe"), "/");
    EXPECT_EQ(posix_path_parent("/"), std::nullopt);
    EXPECT_EQ(posix_path_file_name("/opt/foo/"), "foo");
    EXPECT_EQ(posix_path_file_name("/opt/.."), std::nullopt);
    EXPECT_EQ(posix_path_join("/opt/foo", "Foo.exe"), "/opt/foo/Foo.exe");
    EXPECT_EQ(posix_path_join("/opt/foo/", "Foo.exe"), "/opt/foo/Foo.exe");
    // A backslash is an ordinary character in a name here and not a separator, so the join still
    // inserts "/" after it.
    EXPECT_EQ(posix_path_join(R"(/opt/foo\)", "Foo.exe"), R"(/opt/foo\/Foo.exe)");
}

// A German user's folders and programs from anywhere: each name reaches the system as the same characters,
// names the file that was made under it, and comes back from the system as the same text.
TEST(NativePaths, NamesOutsideAsciiReachTheSystemAndComeBackUnchanged) {
    // Every name is made as a file in this one directory, and later listings also see the files
    // made for earlier names.
    const test::TemporaryDirectory folder;
    const struct {
        std::string_view text;
        std::u8string_view same;  // the name read as UTF-8 by the standard library itself
    } names[] = {
        {"Jürgen", u8"Jürgen"},
        {"Straße", u8"Straße"},
        {"漢字", u8"漢字"},
        {"😀", u8"😀"},
        {"Daten ü ß 漢 😀.exe", u8"Daten ü ß 漢 😀.exe"},
        {"plain.txt", u8"plain.txt"},
    };
    // For each name, the native form must match what std::filesystem makes from the same
    // characters as char8_t. The text must also round-trip through path_to_utf8, and path_below
    // must equal the plain "/" join.
    for (const auto& name : names) {
        const std::filesystem::path path = path_from_utf8(name.text);
        EXPECT_EQ(path.native(), std::filesystem::path(name.same).native()) << name.text;
        EXPECT_EQ(path_to_utf8(path), name.text);
        EXPECT_EQ(path_below(folder.path(), name.text), folder / path) << name.text;

        // The file is written through the native path and then found again from a UTF-8 text built
        // with path_join, so both directions of the conversion must agree on the same file.
        test::write_text_file(folder / path, "x");
        // As the registry's readers hand a path on: a text.
        EXPECT_TRUE(is_existing_file(path_join(path_to_utf8(folder.path()), name.text))) << name.text;
        // The name counts as listed only if some entry's file name converts back to exactly the
        // text, so a conversion that alters a character fails here even though the file exists.
        bool listed = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            listed = listed || path_to_utf8(entry.path().filename()) == name.text;
        }
        EXPECT_TRUE(listed) << name.text;
    }
}

// Linux keeps a name's bytes whatever they are; UTF-16 cannot hold bytes that are no UTF-8, nor a text an
// unpaired surrogate, so each becomes U+FFFD in a text that is shown. A text that is to name the file again
// has no such stand-in, and a name joined below a path keeps the path's own units.
TEST(NativePaths, WhatTheOtherSideCannotHold) {
    // The 0xFF byte sits in its own literal because in "\xFFb" the b would be read as one more hex
    // digit of the escape.
    const std::string not_utf8 =
        "a\xFF"
        "b";
    // U+FFFD written as UTF-8. On Windows, both a byte that is not UTF-8 and an unpaired surrogate
    // turn into this character.
    const std::string replaced = "a\uFFFDb";
#ifdef _WIN32
    // Three UTF-16 names that no UTF-8 text can hold: a lone high surrogate, a lone low surrogate,
    // and a low surrogate followed by a high one, which is a pair in the wrong order.
    const std::filesystem::path surrogates[] = {std::wstring{L'a', wchar_t(0xD800), L'b'},
                                                std::wstring{L'a', wchar_t(0xDFFF), L'b'},
                                                std::wstring{L'a', wchar_t(0xDE00), wchar_t(0xD83D), L'b'}};
    EXPECT_EQ(path_from_utf8(not_utf8).native(), L"a\uFFFDb");
    EXPECT_EQ(path_to_utf8(surrogates[0]), replaced);
    for (const auto& path : surrogates) {
        // The exact conversion gives nothing rather than substituting U+FFFD, because the replaced
        // text would name a different file.
        EXPECT_EQ(path_to_utf8_exact(path), std::nullopt);
        // path_below appends the UTF-8 part to the base's native units without converting the
        // base, so the surrogates survive. A base that already ends in a separator gets no second
        // one.
        EXPECT_EQ(path_below(path, "c").native(), path.native() + L"\\c");
        EXPECT_EQ(path_below(path / "", "c").native(), path.native() + L"\\c");
    }
    // A real U+FFFD in the text is a valid character, so the exact conversion gives it back. Only
    // a replacement made by the conversion makes the exact form fail.
    EXPECT_EQ(path_to_utf8_exact(path_from_utf8(replaced)), replaced);
    EXPECT_EQ(path_to_utf8_exact(path_from_utf8("a\U0001F600b")), "a\U0001F600b");
#else
    // On Linux the bytes pass through unchanged in both directions, and even the exact conversion
    // accepts a name that is not UTF-8.
    EXPECT_EQ(path_from_utf8(not_utf8).native(), not_utf8);
    EXPECT_EQ(path_to_utf8(std::filesystem::path(not_utf8)), not_utf8);
    EXPECT_EQ(path_to_utf8_exact(std::filesystem::path(not_utf8)), not_utf8);
    EXPECT_EQ(path_below(std::filesystem::path(not_utf8), "c").native(), not_utf8 + "/c");
#endif
}

}  // namespace
}  // namespace quorvex::platform
