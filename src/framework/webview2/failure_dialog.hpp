#pragma once

#include <string>

// A start-up failure shown as Windows programs show one: a task dialog titled "Quorvex". The program is
// a GUI program without a console, so a text on standard error alone would reach nobody.
namespace quorvex::framework::webview2 {

// The dialog's main instruction for a failed start (the start-up text of the program).
inline constexpr const char* start_failed_title = "Quorvex konnte nicht gestartet werden";

// The dialog's main instruction when the WebView2 runtime is missing, and the text below it.
inline constexpr const char* runtime_missing_title = "Die Microsoft Edge WebView2-Laufzeit fehlt.";
inline constexpr const char* runtime_missing_text =
    "Quorvex zeigt sein Fenster mit der Microsoft Edge WebView2-Laufzeit, und die ist auf diesem Computer "
    "nicht installiert. Du bekommst sie kostenlos bei Microsoft: "
    "<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    "https://developer.microsoft.com/microsoft-edge/webview2/</a> (der „Evergreen Bootstrapper“). "
    "Installiere sie und starte Quorvex danach noch einmal.";

// Shows the dialog with its error icon and one button and returns when the user has closed it. A link in
// `text` (<a href="...">) opens in the user's browser.
void show_failure_dialog(const std::string& main_instruction, const std::string& text);

}  // namespace quorvex::framework::webview2
