#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <vector>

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
    EXPECT_TRUE(windows_paths_equal(*windows_path_parent(R"(c:\Apps\Foo\Uninst.EXE)"), R"(C:\Apps\Foo)"));
    EXPECT_EQ(windows_path_join(R"(C:\Apps\Foo)", "Foo.exe"), R"(C:\Apps\Foo\Foo.exe)");
    EXPECT_EQ(windows_path_join(R"(C:\Apps\Foo\)", "Foo.exe"), R"(C:\Apps\Foo\Foo.exe)");
    EXPECT_EQ(windows_path_join("C:/Apps/Foo/", "Foo.exe"), "C:/Apps/Foo/Foo.exe");
}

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
    EXPECT_EQ(posix_path_join(R"(/opt/foo\)", "Foo.exe"), R"(/opt/foo\/Foo.exe)");
}

}  // namespace
}  // namespace quorvex::platform
