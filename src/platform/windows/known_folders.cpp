#include "platform/known_folders.hpp"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <memory>

namespace quorvex::platform {

namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    // The buffer is the caller's to free even when the call fails.
    const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(path, &::CoTaskMemFree);
    if (FAILED(result) || path == nullptr || path[0] == L'\0') {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
    return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace quorvex::platform
