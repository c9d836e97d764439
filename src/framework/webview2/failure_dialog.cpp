#include "framework/webview2/failure_dialog.hpp"

// clang-format off
#include <windows.h>
// clang-format on
#include <commctrl.h>
#include <shellapi.h>

#include "platform/windows/wide_text.hpp"

namespace quorvex::framework::webview2 {

namespace {

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM argument, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED && argument != 0) {
        const auto* address = reinterpret_cast<const wchar_t*>(argument);
        // Only web addresses: the texts are the program's own, but a link is no place for anything else.
        if (std::wstring_view(address).starts_with(L"https://")) {
            ::ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
        }
    }
    return S_OK;
}

// The text without its link marks, for the plain message box, which shows no links.
std::wstring without_links(std::wstring text) {
    for (std::size_t start = text.find(L'<'); start != std::wstring::npos; start = text.find(L'<', start)) {
        const std::size_t end = text.find(L'>', start);
        if (end == std::wstring::npos) break;
        text.erase(start, end - start + 1);
    }
    return text;
}

}  // namespace

void show_failure_dialog(const std::string& main_instruction, const std::string& text) {
    const std::wstring title = L"Quorvex";
    const std::wstring instruction = platform::to_wide_replacing(main_instruction);
    const std::wstring content = platform::to_wide_replacing(text);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hInstance = ::GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
    config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = instruction.c_str();
    config.pszContent = content.c_str();
    config.pfCallback = on_dialog_event;
    int button = 0;
    if (FAILED(::TaskDialogIndirect(&config, &button, nullptr, nullptr))) {
        // Without common controls 6 (a program started without its manifest) a plain message box still tells.
        const std::wstring plain = instruction + L"\n\n" + without_links(content);
        ::MessageBoxW(nullptr, plain.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
}

}  // namespace quorvex::framework::webview2
