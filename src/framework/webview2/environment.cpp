#include "framework/webview2/environment.hpp"

#include "platform/program_path.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::framework::webview2 {

namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace

std::expected<EnvironmentFactory, std::string> load_microsoft_loader() {
    const auto program = platform::running_program_path();
    if (!program) {
        return std::unexpected("Der Ort von Quorvex lässt sich nicht bestimmen: " + program.error());
    }
    const std::filesystem::path loader = program->parent_path() / loader_file_name;
    // The loader's own imports come from the system folder only. The module stays loaded for the
    // process's life: the engine calls into it until the end.
    const HMODULE module = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD error = ::GetLastError();
        return std::unexpected("Die Datei WebView2Loader.dll neben quorvex.exe lässt sich nicht laden: " +
                               platform::windows_error_text(error));
    }
    // Through void (*)(): the one function type that converts to every other without a warning.
    const auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
        return std::unexpected(std::string("Die Datei WebView2Loader.dll neben quorvex.exe ist beschädigt."));
    }
    return [create](const std::filesystem::path& user_data_folder,
                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // No browser folder: the installed (evergreen) runtime is used, and the environment stays as it is.
        return create(nullptr, user_data_folder.c_str(), nullptr, handler);
    };
}

}  // namespace quorvex::framework::webview2
