#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "install/download_dirs.hpp"
#include "platform/environment.hpp"
#include "platform/windows/unique_handle.hpp"
#include "repository/settings.hpp"
#include "support/temporary_directory.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no failure)") : result.error();
}

// Wine speaks German when it starts with LC_ALL=de_DE.UTF-8; its own CTest entry starts this test so. A
// German Windows gives the same texts, whose umlauts the C++ library would hand on in the ANSI code page.
TEST(GermanSystemTexts, RealFailuresCarryTheSystemsGermanTextAsUtf8) {
    if (platform::environment_variable("LC_ALL") != "de_DE.UTF-8") {
        GTEST_SKIP() << "runs in its own entry, under a German Wine";
    }
    test::TemporaryDirectory folder;
    // No Windows name may hold '|'.
    const auto unusable = folder / "a|b";
    std::filesystem::create_directories(folder / "data" / "settings.json");
    // A pipe where the settings should be: it opens, but it is no file.
    const std::string pipe_name = test::unique_name("quorvex-");
    const std::filesystem::path pipe_folder =
        L"\\\\.\\pipe\\" + std::wstring(pipe_name.begin(), pipe_name.end());
    const platform::UniqueHandle pipe(::CreateNamedPipeW(
        (pipe_folder / "settings.json").c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(pipe.valid());

    const std::pair<std::string, std::string> cases[] = {
        {error_of(read_settings(pipe_folder)), "Die Einstellungen sind nicht lesbar: Ungültige Funktion."},
        {error_of(create_download_dir(unusable)), "Download-Ordner nicht anlegbar: Ungültiger Name."},
        {error_of(write_settings(folder / "data", Settings{})),
         "Einstellungen nicht gespeichert: Zugriff verweigert."},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(text, expected);
    }
}

}  // namespace
}  // namespace quorvex
