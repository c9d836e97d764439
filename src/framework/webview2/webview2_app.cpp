/*
 * Runs the Win32 side of the application core. start() enters a single-threaded COM apartment and
 * registers two window classes: one for a message-only window that carries posted work, and one
 * that every top-level window uses. post_to_main_thread puts each job on the heap and posts its
 * pointer to that message-only window, whose procedure carry_work takes the job back and runs it.
 * run_loop dispatches these jobs, along with every window's messages, until quit_loop posts the
 * quit. Windows come from make_window, which loads the engine's environment factory on first use
 * unless one was handed over already.
 */
#include "framework/webview2/webview2_app.hpp"

#include <cstdio>

#include "framework/webview2/failure_dialog.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::framework::webview2 {

namespace {

// The private message whose LPARAM holds a heap-allocated std::function; the WM_APP range is
// reserved for a program's own messages.
constexpr UINT carry_message = WM_APP + 1;
constexpr const wchar_t* work_class_name = L"Quorvex.Work";

// Reads the calling thread's last Win32 error, so it must run right after the call that failed.
std::string last_error_text() {
    return platform::windows_error_text(::GetLastError());
}

}  // namespace

void end_with_failure(const std::string& main_instruction, const std::string& text, bool show) {
    // The text is written and flushed before any dialog, so it reaches standard error even when no
    // dialog is shown.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (show) {
        show_failure_dialog(main_instruction, text);
    }
    // Not abort(): in a GUI program MinGW's C run time would show a message box of its own after ours.
    ::TerminateProcess(::GetCurrentProcess(), 3);
    ::ExitProcess(3);
}

// m_instance is the executable's module handle, used for both window classes and for every window
// made from them.
WebView2App::WebView2App(AppParts parts)
    : AppCore(std::move(parts)), m_instance(::GetModuleHandleW(nullptr)) {}

WebView2App::~WebView2App() {
    // Both steps are guarded, so after a start() that failed partway only what it reached is
    // undone.
    if (m_work_window != nullptr) {
        ::DestroyWindow(m_work_window);
    }
    if (m_com_started) {
        ::CoUninitialize();
    }
}

std::expected<void, std::string> WebView2App::start() {
    // The engine calls back on the thread that made it, which must be a single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // CoInitializeEx returns S_FALSE when the thread is already in this apartment, which passes
    // here and still needs the matching CoUninitialize that m_com_started arranges.
    if (FAILED(com)) {
        return std::unexpected("COM lässt sich nicht starten: " +
                               platform::windows_error_text(static_cast<DWORD>(com)));
    }
    m_com_started = true;

    WNDCLASSEXW work{};
    work.cbSize = sizeof work;
    work.lpfnWndProc = &WebView2App::carry_work;
    work.hInstance = m_instance;
    work.lpszClassName = work_class_name;
    // A class already registered under this name is reused instead of counting as a failure.
    if (::RegisterClassExW(&work) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("Die Fensterklasse lässt sich nicht anmelden: " + last_error_text());
    }
    // Work for the main thread goes to a message-only window rather than to the thread: a modal loop (a
    // window being moved, a dialog) dispatches a window's messages, but drops the thread's own.
    m_work_window =
        ::CreateWindowExW(0, work_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_instance, nullptr);
    if (m_work_window == nullptr) {
        return std::unexpected("Das Nachrichtenfenster lässt sich nicht anlegen: " + last_error_text());
    }

    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.style = CS_HREDRAW | CS_VREDRAW;
    window.lpfnWndProc = &WebView2Window::procedure;
    window.hInstance = m_instance;
    window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // COLOR_WINDOW + 1 is the Win32 way of passing a system colour index where a brush is
    // expected.
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The program's icon group 32512; without it the window has the system's default icon.
    window.hIcon = static_cast<HICON>(
        ::LoadImageW(m_instance, MAKEINTRESOURCEW(32512), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    // The small icon is loaded at the system's small-icon size. With LR_SHARED the system owns
    // both icons, so nothing here destroys them.
    window.hIconSm = static_cast<HICON>(::LoadImageW(m_instance, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    window.lpszClassName = window_class_name;
    if (::RegisterClassExW(&window) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("Die Fensterklasse lässt sich nicht anmelden: " + last_error_text());
    }
    return {};
}

LRESULT CALLBACK WebView2App::carry_work(HWND window, UINT message, WPARAM word, LPARAM value) {
    if (message == carry_message) {
        // The unique_ptr takes back the allocation made by post_to_main_thread and frees it even
        // if the work throws. This runs whenever the message is dispatched: by run_loop, by
        // run_messages_until or by a modal loop.
        const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(value));
        (*work)();
        return 0;
    }
    return ::DefWindowProcW(window, message, word, value);
}

bool WebView2App::post_to_main_thread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // Without a work window, or when the post fails, owned frees the job on return and the caller
    // gets false. Only after a successful post is ownership released to the message.
    if (m_work_window == nullptr ||
        !::PostMessageW(m_work_window, carry_message, 0, reinterpret_cast<LPARAM>(owned.get()))) {
        return false;
    }
    owned.release();
    return true;
}

void WebView2App::run_loop() {
    loop_ready();
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and the > 0 test ends the loop in both
    // cases.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// PostQuitMessage queues WM_QUIT for the calling thread, so run_loop ends only if this runs on the
// main thread.
void WebView2App::quit_loop() {
    ::PostQuitMessage(0);
}

std::vector<Rectangle> WebView2App::monitors() const {
    std::vector<Rectangle> areas;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT area, LPARAM data) -> BOOL {
            // Each monitor's whole rectangle in desktop pixels becomes x, y, width and height. For
            // example, left 1920 and right 3840 give x 1920 and width 1920. Returning TRUE lets
            // the enumeration continue.
            reinterpret_cast<std::vector<Rectangle>*>(data)->push_back(
                Rectangle{area->left, area->top, area->right - area->left, area->bottom - area->top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

std::expected<std::unique_ptr<EngineWindow>, std::string> WebView2App::make_window(
    const WindowConfig& config) {
    // The factory is loaded once and kept for later windows; a failed load leaves it empty, and
    // the next call tries again.
    if (!m_environment) {
        auto loader = load_microsoft_loader();
        if (!loader) {
            return std::unexpected(loader.error());
        }
        m_environment = std::move(*loader);
    }
    // The window keeps a reference to this app, so the app must outlive every window it makes.
    auto window = std::make_unique<WebView2Window>(*this, config);
    if (auto created = window->create(*m_environment); !created) {
        return std::unexpected(created.error());
    }
    return window;
}

void WebView2App::setup_failed(const std::string& message) {
    // No dialog is shown when make_webview has already shown the missing-runtime dialog and called
    // failure_shown().
    end_with_failure(start_failed_title, setup_failed_text(message), !m_failure_shown);
}

std::expected<std::unique_ptr<AppCore>, std::string> make_webview2_application(AppParts parts) {
    auto app = std::make_unique<WebView2App>(std::move(parts));
    // On failure the half-started app is destroyed here, and its destructor undoes whatever
    // start() reached.
    if (auto started = app->start(); !started) {
        return std::unexpected(started.error());
    }
    return app;
}

}  // namespace quorvex::framework::webview2

namespace quorvex::framework {

void end_with_start_failure(const std::string& text) {
    // A start failure reported from outside this namespace always shows the dialog.
    webview2::end_with_failure(webview2::start_failed_title, text, true);
}

std::expected<std::unique_ptr<AppCore>, std::string> make_application(AppParts parts) {
    return webview2::make_webview2_application(std::move(parts));
}

}  // namespace quorvex::framework
