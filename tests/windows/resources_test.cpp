/*
 * Reads the test program's own resources through the Win32 resource and version APIs to check that
 * the manifest, version block and window icon are linked in as the tests expect.
 */
#include <gtest/gtest.h>

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/program_path.hpp"

namespace quorvex {
namespace {

// Looks the resource up in the running module and copies exactly SizeofResource bytes, since
// resource data need not end in a null; a missing or unlockable resource gives an empty string.
std::string resource_text(const wchar_t* name, const wchar_t* type) {
    const HRSRC found = ::FindResourceW(nullptr, name, type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = ::LoadResource(nullptr, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    return bytes == nullptr ? std::string() : std::string(bytes, ::SizeofResource(nullptr, found));
}

// VerQueryValueW points into block, so block must outlive the call; the text is copied up to its
// null, and a missing entry gives an empty string.
std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* path) {
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), path, &value, &length) || value == nullptr) return {};
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ProgramResources, ManifestNamesCommonControlsSix) {
    const std::string manifest = resource_text(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos)
        << manifest;
}

TEST(ProgramResources, TheManifestMakesTheProgramPerMonitorDpiAware) {
    const std::string manifest = resource_text(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    // Both the newer dpiAwareness element and the older dpiAware one must declare per-monitor
    // awareness.
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
    // This test program carries the same manifest, and the system has read it.
    EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST(ProgramResources, VersionInformationNamesTheProductAndItsVersion) {
    const auto program = platform::running_program_path();
    ASSERT_TRUE(program);
    const DWORD size = ::GetFileVersionInfoSizeW(program->c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program->c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The most significant field holds major then minor in its two words, so 0x00000003 is 0.3;
    // with build and revision zero this matches the 0.3.0 of the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000003u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000003u);

    void* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length));
    // Four bytes is exactly one pair of WORDs, language then code page.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(translation)[0], 0x0000);
    EXPECT_EQ(static_cast<const WORD*>(translation)[1], 0x04b0);

    // The StringFileInfo subkey is that language and code page as four hex digits each, 0000 then
    // 04b0.
    EXPECT_EQ(version_string(block, L"\\StringFileInfo\\000004b0\\FileDescription"), L"Quorvex");
    EXPECT_EQ(version_string(block, L"\\StringFileInfo\\000004b0\\ProductName"), L"Quorvex");
    EXPECT_EQ(version_string(block, L"\\StringFileInfo\\000004b0\\FileVersion"), L"0.3.0");
    EXPECT_EQ(version_string(block, L"\\StringFileInfo\\000004b0\\ProductVersion"), L"0.3.0");
}

TEST(ProgramResources, TheWindowIconIsIconGroup32512) {
    // FindResourceW shows the group is linked in; LoadIconW shows it loads by that id from this
    // module.
    EXPECT_NE(::FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14)), nullptr);
    EXPECT_NE(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512)), nullptr);
}

}  // namespace
}  // namespace quorvex
