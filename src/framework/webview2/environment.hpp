#pragma once

// clang-format off
#include <windows.h>
// clang-format on
#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

// How the host comes by a WebView2 environment: in the program, through Microsoft's loader beside it;
// in the tests' program, through a stand-in engine. Nothing else of the host differs between the two.
namespace quorvex::framework::webview2 {

// Starts creating an environment whose user data folder is `user_data_folder`; the handler gets the
// outcome (on the calling thread, through its message loop). The result is that of
// CreateCoreWebView2EnvironmentWithOptions.
using EnvironmentFactory =
    std::function<HRESULT(const std::filesystem::path& user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>;

// The loader's file name; the build puts it beside the program.
inline constexpr const wchar_t* loader_file_name = L"WebView2Loader.dll";

// Microsoft's loader from the program's own folder: loaded by its full path, so that no other folder of
// the search path (the working directory, PATH) can hand the program a planted file of that name.
// Failure: a German sentence that names the missing or damaged file.
std::expected<EnvironmentFactory, std::string> load_microsoft_loader();

// The result by which the loader says that no WebView2 runtime is installed.
inline bool means_no_runtime(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

}  // namespace quorvex::framework::webview2
