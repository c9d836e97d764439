/*
 * Drives one top-level window that hosts a WebView2 controller. create() makes the hidden native
 * window, and procedure binds it to this object through the creation parameter and GWLP_USERDATA.
 * make_webview then waits in a nested message loop while the engine builds first the environment
 * and then the controller, and attach_guards locks down the settings and registers the handlers.
 * After that, the engine's events come back through check_navigation, serve_asset, which answers
 * asset-host requests from the app's asset table, and receive_message, which hands page calls to
 * the app. open() shows the window and starts navigation; handle() turns window messages into
 * events.
 */
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "framework/asset_protocol.hpp"
#include "framework/navigation.hpp"
#include "framework/webview2/bridge_script.hpp"
#include "framework/webview2/failure_dialog.hpp"
#include "framework/webview2/webview2_app.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::framework::webview2 {

namespace {

// 96 DPI, the scale at which one logical pixel is one device pixel; every size conversion here is
// made against it.
constexpr UINT standard_dpi = USER_DEFAULT_SCREEN_DPI;
// The window is created with the same style that outer_size uses to work out its frame, so the two
// agree.
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;

std::string result_text(HRESULT result) {
    // The 16 bytes hold "0x", eight hex digits and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(code) + ": " + platform::windows_error_text(static_cast<DWORD>(result));
}

// Runs the main thread's messages until `done`; false when the loop was asked to end meanwhile.
bool run_messages_until(const bool& done) {
    MSG message;
    // done refers to a flag that the completion handler sets inside DispatchMessageW, so it is
    // checked again after every message.
    while (!done) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The loop's end belongs to the outer loop: hand it back.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        // -1 means GetMessageW itself failed; the caller reports this like the program ending.
        if (got < 0) {
            return false;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

// The path of an address on the asset host: from the first "/" after the authority up to a query or
// fragment. The engine has normalised it ("../" and "%2e%2e" are gone); the table is matched exactly.
std::string path_of(std::string_view uri) {
    const std::size_t authority = uri.find("://");
    if (authority == std::string_view::npos) {
        return {};
    }
    std::string_view rest = uri.substr(authority + 3);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return "/";
    }
    rest.remove_prefix(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// What a completion handler reports, with what it made; shared with the handler, which the engine may keep
// and call past the call that waits for it and past the window (a start that failed meanwhile), so it never
// names the window.
template <class Made>
struct Outcome {
    bool done = false;
    // A failure until the handler reports, so an outcome whose handler never ran does not count as
    // success.
    HRESULT result = E_FAIL;
    com::Ptr<Made> made;
};

// The answer to one page call: posted back to the page that sent it, as a JSON object with the call's number.
class WebMessageAnswer final : public AnswerChannel {
public:
    // The id is kept exactly as the page sent it and echoed back, so the page can match the answer
    // to its call.
    WebMessageAnswer(com::Ptr<ICoreWebView2> webview, nlohmann::json id)
        : m_webview(std::move(webview)), m_id(std::move(id)) {}

    void send(std::string answer) override {
        // The answer is embedded as a JSON string and not parsed; id 7 with answer "ok" posts
        // {"answer":"ok","id":7}.
        const nlohmann::json message{{"id", m_id}, {"answer", std::move(answer)}};
        const std::wstring text = platform::to_wide_replacing(message.dump());
        m_webview->PostWebMessageAsJson(text.c_str());
    }

private:
    com::Ptr<ICoreWebView2> m_webview;
    nlohmann::json m_id;
};

}  // namespace

WebView2Window::WebView2Window(WebView2App& app, WindowConfig config)
    : m_app(app), m_config(std::move(config)) {}

WebView2Window::~WebView2Window() {
    // The controller is closed before the native window it lives in. GWLP_USERDATA is cleared
    // first, so WM_DESTROY and WM_NCDESTROY sent during DestroyWindow go to DefWindowProcW and not
    // to this object as it is destroyed.
    if (m_controller) {
        m_controller->Close();
    }
    if (m_window != nullptr) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
    }
}

App& WebView2Window::application() {
    return m_app;
}

std::expected<void, std::string> WebView2Window::create(const EnvironmentFactory& environment) {
    const auto title = platform::to_wide(m_config.title);
    // The style lacks WS_VISIBLE, so the window stays hidden until open(). Passing this as the
    // creation parameter lets procedure set m_window before CreateWindowExW returns. A title that
    // cannot be converted becomes an empty title.
    m_window = ::CreateWindowExW(0, WebView2App::window_class_name, title ? title->c_str() : L"",
                                 window_style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 nullptr, nullptr, m_app.instance(), this);
    if (m_window == nullptr) {
        return std::unexpected("Das Fenster lässt sich nicht anlegen: " +
                               platform::windows_error_text(::GetLastError()));
    }
    // set_size needs the window to exist, because dpi() reads the monitor the new window is on.
    set_size(m_config.width, m_config.height);
    return make_webview(environment);
}

std::expected<void, std::string> WebView2Window::make_webview(const EnvironmentFactory& environment) {
    const auto environment_outcome = std::make_shared<Outcome<ICoreWebView2Environment>>();
    const auto environment_made =
        com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [environment_outcome](HRESULT finished, ICoreWebView2Environment* made) {
                environment_outcome->result = finished;
                environment_outcome->made = com::Ptr<ICoreWebView2Environment>::share(made);
                environment_outcome->done = true;
                return S_OK;
            });
    // If the factory fails to start, the handler may never run, so the nested loop is skipped and
    // the start result is used instead.
    HRESULT started = environment(m_config.data_directory, environment_made.get());
    if (SUCCEEDED(started) && !run_messages_until(environment_outcome->done)) {
        return std::unexpected(std::string("Das Programm wurde beendet, bevor sein Fenster fertig war."));
    }
    const HRESULT result = FAILED(started) ? started : environment_outcome->result;
    m_environment = std::move(environment_outcome->made);
    // The missing-runtime case shows its own dialog and marks it shown, so setup_failed later ends
    // the program without a second dialog.
    if (means_no_runtime(result)) {
        show_failure_dialog(runtime_missing_title, runtime_missing_text);
        m_app.failure_shown();
        return std::unexpected(std::string("Die Microsoft Edge WebView2-Laufzeit ist nicht installiert."));
    }
    // A success that delivered no environment is a failure too, and the text then shows the
    // success code.
    if (FAILED(result) || !m_environment) {
        return std::unexpected("Die WebView2-Umgebung lässt sich nicht anlegen (" + result_text(result) +
                               ").");
    }

    const auto controller_outcome = std::make_shared<Outcome<ICoreWebView2Controller>>();
    const auto controller_made = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [controller_outcome](HRESULT finished, ICoreWebView2Controller* made) {
            controller_outcome->result = finished;
            controller_outcome->made = com::Ptr<ICoreWebView2Controller>::share(made);
            controller_outcome->done = true;
            return S_OK;
        });
    // The controller is hosted in the still hidden m_window; open() later sizes it and makes it
    // visible.
    started = m_environment->CreateCoreWebView2Controller(m_window, controller_made.get());
    if (SUCCEEDED(started) && !run_messages_until(controller_outcome->done)) {
        return std::unexpected(std::string("Das Programm wurde beendet, bevor sein Fenster fertig war."));
    }
    const HRESULT made = FAILED(started) ? started : controller_outcome->result;
    m_controller = std::move(controller_outcome->made);
    // Four cases land here: a failed start or completion, no controller, or no webview from it.
    // The text shows made, which is a success code when only the last two fail.
    if (FAILED(made) || !m_controller || FAILED(m_controller->get_CoreWebView2(m_webview.put())) ||
        !m_webview) {
        return std::unexpected("Die WebView2-Ansicht lässt sich nicht anlegen (" + result_text(made) + ").");
    }
    return attach_guards();
}

std::expected<void, std::string> WebView2Window::attach_guards() {
    // What the program users get leaves out: developer tools, the browser's own menus, status bar and
    // keys, and objects of the host in the page.
    com::Ptr<ICoreWebView2Settings> settings;
    if (FAILED(m_webview->get_Settings(settings.put())) || !settings) {
        return std::unexpected(
            std::string("Die Einstellungen der WebView2-Ansicht lassen sich nicht lesen."));
    }
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Browser keys can only be turned off through ICoreWebView2Settings3. A runtime without it
    // keeps them, unlike the guards below, which refuse the window.
    if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }

    // Every registration writes its token into this one variable, and no token is kept.
    EventRegistrationToken token{};
    // The handler captures this; the destructor and WM_DESTROY both close the controller before
    // the object goes away.
    const auto navigation = com::make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) {
            return check_navigation(arguments);
        });
    // Frames are held to the same filter as the page itself.
    if (FAILED(m_webview->add_NavigationStarting(navigation.get(), &token)) ||
        FAILED(m_webview->add_FrameNavigationStarting(navigation.get(), &token))) {
        return std::unexpected(
            std::string("Die Navigation der WebView2-Ansicht lässt sich nicht überwachen."));
    }
    // A guard that cannot be set would leave its door open: the window is refused instead, as for the
    // navigation filter. A runtime without downloads' event (ICoreWebView2_4) is too old to be guarded.
    const auto downloads = m_webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    // The && chain stops at the first failure, so no later handler is registered, and a missing
    // ICoreWebView2_4 makes guarded false without a call.
    const bool guarded = SUCCEEDED(m_webview->add_NewWindowRequested(
                             com::make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                 IID_ICoreWebView2NewWindowRequestedEventHandler,
                                 [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) {
                                     // Handled without a new webview: no window opens, and window.open
                                     // answers null.
                                     arguments->put_Handled(TRUE);
                                     return S_OK;
                                 })
                                 .get(),
                             &token)) &&
                         SUCCEEDED(m_webview->add_PermissionRequested(
                             com::make_handler<ICoreWebView2PermissionRequestedEventHandler>(
                                 IID_ICoreWebView2PermissionRequestedEventHandler,
                                 [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* arguments) {
                                     // Every permission the page asks for is denied without a
                                     // prompt.
                                     arguments->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                     return S_OK;
                                 })
                                 .get(),
                             &token)) &&
                         downloads &&
                         SUCCEEDED(downloads->add_DownloadStarting(
                             com::make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                 IID_ICoreWebView2DownloadStartingEventHandler,
                                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* arguments) {
                                     // Cancel stops the download, and Handled keeps the engine's
                                     // own download interface from appearing.
                                     arguments->put_Cancel(TRUE);
                                     arguments->put_Handled(TRUE);
                                     return S_OK;
                                 })
                                 .get(),
                             &token));
    if (!guarded) {
        return std::unexpected(
            std::string("Die Schutzvorkehrungen der WebView2-Ansicht lassen sich nicht einrichten."));
    }

    // Every request to the asset host, of every kind (document, script, style, font, fetch), is
    // answered from the table; nothing of it reaches the network.
    const auto filter =
        platform::to_wide_replacing(std::string(asset_scheme) + "://" + std::string(asset_host) + "/*");
    // The filter covers only the asset host under asset_scheme, and the trailing * matches every
    // path beneath it.
    if (FAILED(m_webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) ||
        FAILED(m_webview->add_WebResourceRequested(
            com::make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                IID_ICoreWebView2WebResourceRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) {
                    return serve_asset(arguments);
                })
                .get(),
            &token))) {
        return std::unexpected(
            std::string("Die Seite lässt sich in der WebView2-Ansicht nicht bereitstellen."));
    }

    // The bridge script runs in every new document before the document's own scripts. No
    // completion handler is passed, so only the immediate result is checked.
    if (FAILED(m_webview->AddScriptToExecuteOnDocumentCreated(bridge_script, nullptr)) ||
        FAILED(m_webview->add_WebMessageReceived(
            com::make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) {
                    return receive_message(arguments);
                })
                .get(),
            &token))) {
        return std::unexpected(std::string("Die Brücke zur Seite lässt sich nicht einrichten."));
    }
    return {};
}

HRESULT WebView2Window::check_navigation(ICoreWebView2NavigationStartingEventArgs* arguments) {
    com::TaskText uri;
    // An address that cannot be read, or is empty, is cancelled like a forbidden one; for the
    // rest, is_navigation_allowed decides from the window's config.
    const bool read = SUCCEEDED(arguments->get_Uri(uri.put())) && !uri.empty();
    if (!read || !is_navigation_allowed(m_config, platform::from_wide(uri.text()))) {
        arguments->put_Cancel(TRUE);
    }
    return S_OK;
}

HRESULT WebView2Window::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* arguments) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    com::TaskText uri;
    if (FAILED(arguments->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) {
        // A request that cannot be read is left without a response from here, and the handler
        // still returns S_OK.
        return S_OK;
    }
    const std::string address = platform::from_wide(uri.text());
    const AppContext& context = m_app.context();
    // The answer function gets the whole address and its path (for example "/app.js"), together
    // with the app's asset table and its content-security policy.
    const AssetAnswer answer = answer_asset_request(address, path_of(address), context.assets,
                                                    context.config.content_security_policy);
    // SHCreateMemStream copies the bytes, so the stream does not depend on answer. If the stream
    // cannot be made, no response is set.
    com::Ptr<IStream> body = com::Ptr<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    const std::wstring reason = platform::to_wide_replacing(answer.reason);
    // The headers are separated by CRLF, and the policy header goes with every answer, whatever
    // its status.
    const std::wstring headers =
        platform::to_wide_replacing("Content-Type: " + std::string(answer.content_type) +
                                    "\r\nContent-Security-Policy: " + answer.content_security_policy);
    com::Ptr<ICoreWebView2WebResourceResponse> response;
    if (body && SUCCEEDED(m_environment->CreateWebResourceResponse(body.get(), answer.status, reason.c_str(),
                                                                   headers.c_str(), response.put()))) {
        arguments->put_Response(response.get());
    }
    return S_OK;
}

HRESULT WebView2Window::receive_message(ICoreWebView2WebMessageReceivedEventArgs* arguments) {
    // Only the top document's messages arrive here (a frame's go to the frame's own event, which the host
    // does not take); the source is the address of the document that sent it, checked by the core.
    com::TaskText source;
    com::TaskText text;
    if (FAILED(arguments->get_Source(source.put())) ||
        FAILED(arguments->TryGetWebMessageAsString(text.put()))) {
        return S_OK;
    }
    const std::string message = platform::from_wide(text.text());
    // With exceptions turned off, malformed text parses to a discarded value, which then fails
    // is_object.
    const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    // A message without a call number cannot be answered, so it is not taken.
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) {
        return S_OK;
    }
    // The app gets the raw message text, not the parsed JSON, along with the sender's address and
    // an answer channel bound to this id.
    m_app.page_call(*this, platform::from_wide(source.text()), message,
                    std::make_unique<WebMessageAnswer>(m_webview, call["id"]));
    return S_OK;
}

void WebView2Window::open() {
    // Set first, so the WM_SIZE and WM_MOVE that ShowWindow sends already count as events.
    m_open = true;
    ::ShowWindow(m_window, m_open_maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ::UpdateWindow(m_window);
    if (m_controller) {
        // The controller is fitted to the client area once that is shown, and only then made
        // visible. The start page is navigated last, through its asset-host address.
        fit_webview();
        m_controller->put_IsVisible(TRUE);
    }
    if (m_webview) {
        const std::wstring start = platform::to_wide_replacing(asset_url(m_config.start_page));
        m_webview->Navigate(start.c_str());
    }
}

bool WebView2Window::unminimize() {
    if (m_window == nullptr) {
        return false;
    }
    // A window that is not minimized is left as it is; false comes only when the native window is
    // gone.
    if (::IsIconic(m_window)) {
        ::ShowWindow(m_window, SW_RESTORE);
    }
    return true;
}

bool WebView2Window::set_focus() {
    if (m_window == nullptr) {
        return false;
    }
    // A second start has allowed this process to take the foreground.
    const bool front = ::SetForegroundWindow(m_window) != FALSE;
    if (m_controller) {
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    return front;
}

UINT WebView2Window::dpi() const {
    // GetDpiForWindow gives 0 for an invalid window; that and a missing window both fall back to
    // 96.
    const UINT value = m_window != nullptr ? ::GetDpiForWindow(m_window) : 0;
    return value != 0 ? value : standard_dpi;
}

SIZE WebView2Window::outer_size(int inner_width, int inner_height, UINT scale) const {
    // The logical size is scaled to device pixels, then the frame for that DPI is added. For
    // example, 800 x 600 at 144 DPI gives a 1200 x 900 client area plus borders and caption.
    RECT frame{0, 0, ::MulDiv(inner_width, static_cast<int>(scale), standard_dpi),
               ::MulDiv(inner_height, static_cast<int>(scale), standard_dpi)};
    ::AdjustWindowRectExForDpi(&frame, window_style, FALSE, 0, scale);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

WindowGeometry WebView2Window::geometry() const {
    WindowGeometry now;
    if (m_window == nullptr) {
        return now;
    }
    // Positions are the desktop's own pixels, the one frame that holds across monitors of different
    // scales; sizes are the inner size in logical pixels.
    RECT outer{};
    ::GetWindowRect(m_window, &outer);
    RECT inner{};
    ::GetClientRect(m_window, &inner);
    const int scale = static_cast<int>(dpi());
    now.x = outer.left;
    now.y = outer.top;
    // A client area 1500 pixels wide at 144 DPI reports a width of 1000.
    now.width = ::MulDiv(inner.right - inner.left, standard_dpi, scale);
    now.height = ::MulDiv(inner.bottom - inner.top, standard_dpi, scale);
    now.maximized = ::IsZoomed(m_window) != FALSE;
    now.minimized = ::IsIconic(m_window) != FALSE;
    now.visible = ::IsWindowVisible(m_window) != FALSE;
    // This window type always has a frame and never goes full screen.
    now.decorated = true;
    now.fullscreen = false;
    return now;
}

void WebView2Window::set_size(int width, int height) {
    // The request is raised to the configured minimum, so set_size(100, 100) with a minimum of 400
    // x 300 sets 400 x 300 logical inner pixels.
    const SIZE outer =
        outer_size(std::max(width, m_config.min_width), std::max(height, m_config.min_height), dpi());
    ::SetWindowPos(m_window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// x and y are desktop pixels, as geometry() reports them, so a saved position can be restored
// unchanged.
void WebView2Window::move_to(int x, int y) {
    ::SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2Window::maximize() {
    // A hidden window is not maximized at once; the request is kept, and open() shows the window
    // maximized.
    if (::IsWindowVisible(m_window)) {
        ::ShowWindow(m_window, SW_MAXIMIZE);
    } else {
        m_open_maximized = true;
    }
}

void WebView2Window::emit(WindowEvent::Kind kind) {
    // Until the window opens, its sizes are being set up (by the window-state component among others),
    // and none of that is an event of the window yet.
    if (!m_open) {
        return;
    }
    WindowEvent event{kind, [] {}};
    m_app.window_event(*this, event);
}

void WebView2Window::fit_webview() {
    RECT inner{};
    ::GetClientRect(m_window, &inner);
    // The webview fills the whole client area; callers check m_controller first.
    m_controller->put_Bounds(inner);
}

LRESULT CALLBACK WebView2Window::procedure(HWND window, UINT message, WPARAM word, LPARAM value) {
    // WM_NCCREATE is the first message that carries the creation parameter. Messages before it,
    // such as the first WM_GETMINMAXINFO, find no object and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(value);
        auto* self = static_cast<WebView2Window*>(creation->lpCreateParams);
        self->m_window = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer is also null after WM_NCDESTROY or after the destructor has cleared it.
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, word, value);
    }
    return self->handle(message, word, value);
}

LRESULT WebView2Window::handle(UINT message, WPARAM word, LPARAM value) {
    switch (message) {
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(value);
            // The window cannot be dragged smaller than the configured minimum inner size at its
            // current DPI.
            const SIZE least = outer_size(m_config.min_width, m_config.min_height, dpi());
            limits->ptMinTrackSize = POINT{least.cx, least.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // The system suggests the rectangle that keeps the window's logical size on the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(value);
            ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            if (m_controller) {
                fit_webview();
            }
            // word holds the size kind. A new kind counts as a state change and the same kind
            // again as a resize: restored, then maximized gives state_changed, and a further
            // maximized WM_SIZE gives resized.
            const UINT kind = static_cast<UINT>(word);
            const UINT before = std::exchange(m_last_size_kind, kind);
            emit(kind != before ? WindowEvent::Kind::state_changed : WindowEvent::Kind::resized);
            return 0;
        }
        case WM_MOVE:
            if (m_controller) {
                // Tells the engine that the host window has moved.
                m_controller->NotifyParentWindowPositionChanged();
            }
            emit(WindowEvent::Kind::moved);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(word) != WA_INACTIVE) {
                emit(WindowEvent::Kind::focused);
            }
            // break instead of return, so DefWindowProcW still carries out the default activation.
            break;
        case WM_SETFOCUS:
            if (m_controller) {
                // Focus that reaches the host window is passed on to the webview.
                m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_CLOSE:
            // close_requested decides. When it refuses, returning 0 keeps DefWindowProcW from
            // destroying the window.
            if (m_app.close_requested(*this)) {
                ::DestroyWindow(m_window);
            }
            return 0;
        case WM_DESTROY:
            if (m_controller) {
                // The controller is closed while the native window still exists, and only then
                // does window_closed tell the app.
                m_controller->Close();
                m_controller.reset();
            }
            m_webview.reset();
            m_app.window_closed(*this);
            return 0;
        case WM_NCDESTROY: {
            // Clearing m_window and the object link stops the destructor from destroying the
            // window again and keeps later messages away from this object; the saved handle serves
            // the final default processing.
            const HWND gone = std::exchange(m_window, nullptr);
            ::SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
            return ::DefWindowProcW(gone, message, word, value);
        }
        default:
            break;
    }
    return ::DefWindowProcW(m_window, message, word, value);
}

}  // namespace quorvex::framework::webview2
