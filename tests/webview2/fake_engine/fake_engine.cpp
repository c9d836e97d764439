/*
 * Imitates the WebView2 engine in-process so the host's WebView2 code can run and be inspected
 * from tests. FakeEngine::factory gives the host an environment factory. Creating the environment,
 * and then the controller with its web view, is deferred through a hidden message-only window, so
 * completion handlers run later from the message loop rather than inside the host's call. The
 * resulting objects record what the host sets: settings, filters, scripts, posted messages, bounds
 * and handlers. FakeEngine::handle takes JSON requests keyed by "op" and either reports those
 * records or raises one event at the host's handlers and returns what they answered.
 */
#include "fake_engine.hpp"

#include <atomic>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/paths.hpp"
#include "platform/windows/wide_text.hpp"
#include "webview2_stubs.hpp"

namespace quorvex::test::webview2 {

namespace {

// Private message id in the WM_APP range; run_later treats only this message as deferred work and
// passes every other message to DefWindowProcW.
constexpr UINT later_message = WM_APP + 7;

// COM's reference counting and QueryInterface over one of the generated stubs: `Base` and every
// interface named in `iids` lead to the same object.
template <class Base>
class Unknown : public Base {
public:
    // Keeps only pointers to the IIDs, so they must outlive the object; every caller here passes
    // addresses of IID_ constants. The count starts at one, so whoever creates the object holds
    // the first reference.
    explicit Unknown(std::initializer_list<const IID*> iids) : m_iids(iids) {}
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    // IUnknown is always accepted, then each listed IID. Every hit returns the same pointer cast
    // to Base, so asking for ICoreWebView2Settings or ICoreWebView2Settings3 yields one object.
    // Each success adds a reference the caller must release; a miss clears the out pointer before
    // returning E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID* each : m_iids) known = known || IsEqualIID(iid, *each);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Base*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // The remaining count is taken from the decrement's own result, not re-read from the member,
    // because after delete this the member no longer exists.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Protected, so objects end only through Release; being virtual, delete this in the base runs
    // the derived destructor.
    virtual ~Unknown() = default;

private:
    std::vector<const IID*> m_iids;
    // Atomic, so AddRef and Release from different threads keep the count consistent.
    std::atomic<ULONG> m_references{1};
};

// The new object already counts one reference, so it goes to com::Ptr through adopt; pointers
// received from callers go through share instead.
template <class Object, class... Arguments>
com::Ptr<Object> make(Arguments&&... arguments) {
    return com::Ptr<Object>::adopt(new Object(std::forward<Arguments>(arguments)...));
}

// A copy the caller frees with CoTaskMemFree, as the engine hands out its texts.
HRESULT give_text(const std::wstring& text, LPWSTR* out) {
    // Allocates size + 1 wide characters so the terminating L'\0' fits: L"GET" takes 4. If the
    // allocator fails, *out is left null and E_OUTOFMEMORY is returned.
    if (out == nullptr) return E_POINTER;
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// Requests arrive as UTF-8 JSON while the engine interfaces use wide text; these two helpers
// convert between them.
std::wstring wide(const std::string& text) {
    return platform::to_wide_replacing(text);
}

std::string narrow(const std::wstring& text) {
    return platform::from_wide(text);
}

// The handlers of one event, in the order added.
template <class Handler>
class Event {
public:
    // A null handler is rejected, but a null token is allowed. The handler is kept through share
    // because the caller keeps its own reference. The token is the handler's 1-based position
    // after the push: the first handler gets 1, the second 2.
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr) return E_INVALIDARG;
        m_handlers.push_back(com::Ptr<Handler>::share(handler));
        if (token != nullptr) token->value = static_cast<__int64>(m_handlers.size());
        return S_OK;
    }
    template <class Sender, class Arguments>
    void raise(Sender* sender, Arguments* arguments) {
        // Iterates over a copy, so a handler that registers another handler during Invoke cannot
        // invalidate the loop. The new handler first runs on the next raise. The copy also keeps
        // each handler referenced while it is called.
        const auto handlers = m_handlers;
        for (const auto& handler : handlers) handler->Invoke(sender, arguments);
    }
    // handle reports these counts so a test can see how many handlers of each kind the host
    // registered.
    std::size_t count() const { return m_handlers.size(); }

private:
    std::vector<com::Ptr<Handler>> m_handlers;
};

// One object answers all three settings interface versions. Each put stores a bool under a short
// key in values, which handle returns as "settings".
class FakeSettings final : public Unknown<StubICoreWebView2Settings3> {
public:
    FakeSettings()
        : Unknown({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}) {}

    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return keep("devTools", value); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return keep("contextMenus", value);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return keep("statusBar", value); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
        return keep("hostObjects", value);
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
        return keep("webMessages", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return keep("acceleratorKeys", value);
    }

    // What the host set; an engine's defaults are all on.
    nlohmann::json values = {{"devTools", true},    {"contextMenus", true}, {"statusBar", true},
                             {"hostObjects", true}, {"webMessages", true},  {"acceleratorKeys", true}};

private:
    // Any nonzero BOOL becomes true, so values holds plain JSON booleans.
    HRESULT keep(const char* name, BOOL value) {
        values[name] = value != FALSE;
        return S_OK;
    }
};

// Request as seen by resource handlers: the URI it was made for and a fixed method of GET.
class FakeRequest final : public Unknown<StubICoreWebView2WebResourceRequest> {
public:
    explicit FakeRequest(std::wstring uri)
        : Unknown({&IID_ICoreWebView2WebResourceRequest}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give_text(L"GET", method); }

private:
    std::wstring m_uri;
};

}  // namespace

// Keeps what CreateWebResourceResponse received: the body stream, through a shared reference, plus
// status, reason and raw header lines. handle reads all of them back after the resource event.
class FakeResponse final : public Unknown<StubICoreWebView2WebResourceResponse> {
public:
    FakeResponse(IStream* body, int code, std::wstring phrase, std::wstring header_lines)
        : Unknown({&IID_ICoreWebView2WebResourceResponse}),
          content(com::Ptr<IStream>::share(body)),
          status(code),
          reason(std::move(phrase)),
          headers(std::move(header_lines)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* code) override {
        *code = status;
        return S_OK;
    }

    com::Ptr<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

namespace {

// get_Request hands out the same request object on every call, each time with a fresh reference.
class FakeResourceArguments final : public Unknown<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    FakeResourceArguments(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Unknown({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
          m_request(make<FakeRequest>(std::move(uri))),
          m_context(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        m_request->AddRef();
        *request = m_request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        // Only the stand-in's own responses: the host must make them through the environment.
        response = com::Ptr<FakeResponse>::share(static_cast<FakeResponse*>(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = m_context;
        return S_OK;
    }

    // Stays empty until a handler calls put_Response; handle reports an empty one as "answered":
    // false.
    com::Ptr<FakeResponse> response;

private:
    com::Ptr<FakeRequest> m_request;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
};

// navigate reads cancelled after the event has been raised to decide the result.
class FakeNavigationArguments final : public Unknown<StubICoreWebView2NavigationStartingEventArgs> {
public:
    explicit FakeNavigationArguments(std::wstring uri)
        : Unknown({&IID_ICoreWebView2NavigationStartingEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(m_uri, uri); }
    // put_Cancel and get_Cancel share one flag, so a later handler sees an earlier handler's
    // cancel.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancelled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        *value = cancelled ? TRUE : FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::wstring m_uri;
};

// Records only whether a handler marked the request handled and whether it supplied some web view,
// not which web view.
class FakeNewWindowArguments final : public Unknown<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit FakeNewWindowArguments(std::wstring uri)
        : Unknown({&IID_ICoreWebView2NewWindowRequestedEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
        new_window = true;
        return S_OK;
    }
    bool handled = false;
    bool new_window = false;

private:
    std::wstring m_uri;
};

// state stays at DEFAULT unless a handler puts one; handle returns its numeric value.
class FakePermissionArguments final : public Unknown<StubICoreWebView2PermissionRequestedEventArgs> {
public:
    FakePermissionArguments(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : Unknown({&IID_ICoreWebView2PermissionRequestedEventArgs}), m_uri(std::move(uri)), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

private:
    std::wstring m_uri;
    COREWEBVIEW2_PERMISSION_KIND m_kind;
};

// Both flags start false and are read by handle after the download event.
class FakeDownloadArguments final : public Unknown<StubICoreWebView2DownloadStartingEventArgs> {
public:
    FakeDownloadArguments() : Unknown({&IID_ICoreWebView2DownloadStartingEventArgs}) {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancelled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    bool cancelled = false;
    bool handled = false;
};

class FakeMessageArguments final : public Unknown<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    FakeMessageArguments(std::wstring source, std::wstring text)
        : Unknown({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
          m_source(std::move(source)),
          m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_text(m_source, source); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return give_text(m_text, text);
    }
    // Wraps the text as a JSON string value: text hi becomes "hi" with its quotes, and embedded
    // quotes or backslashes are escaped by dump.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        return give_text(wide(nlohmann::json(narrow(m_text)).dump()), json);
    }

private:
    std::wstring m_source;
    std::wstring m_text;
};

}  // namespace

// One object answers four interface versions. Its public fields are the record that handle reports
// and the events it raises.
class FakeWebView final : public Unknown<StubICoreWebView2_4> {
public:
    FakeWebView()
        : Unknown({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4}),
          settings(make<FakeSettings>()) {}

    // Adds a reference before handing out the pointer, because the caller will release it while
    // this object keeps its own.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
        settings->AddRef();
        *value = settings.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give_text(source, uri); }
    // The URI is recorded even when a handler then cancels the navigation. S_OK is returned either
    // way, so the host learns of a cancel only through its own handler.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.push_back(uri);
        // As the engine does, the host's own navigation passes its NavigationStarting first.
        if (!navigate(uri, false)) return S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        // Each add_ method stores the handler in its own Event; handle later raises exactly one of
        // these per request.
        return navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override {
        return frame_navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return new_window_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return permission_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
        return download_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return web_resource_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return web_message_received.add(handler, token);
    }
    // Filters are appended in order and duplicates are kept; filtered checks them all.
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters.push_back({uri, context});
        return S_OK;
    }
    // Only the script text is recorded; handle returns the list as "scripts".
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        scripts.push_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // Parsed with exceptions turned off, so text that is not valid JSON is stored as a
        // discarded value instead of throwing into the host.
        posted.push_back(nlohmann::json::parse(narrow(json), nullptr, false));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        // Stored as a JSON string, so "posted" can mix parsed JSON values and plain strings in
        // call order.
        posted.push_back(narrow(text));
        return S_OK;
    }

    // A navigation of the page (or of a frame in it): true when nobody cancelled it.
    bool navigate(const std::wstring& uri, bool frame) {
        // The frame flag chooses which event is raised; each navigation gets fresh arguments, so
        // an earlier cancel never carries over.
        const auto arguments = make<FakeNavigationArguments>(uri);
        (frame ? frame_navigation_starting : navigation_starting).raise(this, arguments.get());
        // Only an uncancelled top-level navigation changes source; frame navigations never do,
        // even when allowed.
        if (!arguments->cancelled && !frame) source = uri;
        return !arguments->cancelled;
    }

    // Whether a filter of the host asks for this request: its pattern (a trailing "*" matches any rest)
    // and its kind of resource.
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
        for (const auto& [pattern, kind] : filters) {
            const bool any = !pattern.empty() && pattern.back() == L'*';
            const std::wstring fixed = any ? pattern.substr(0, pattern.size() - 1) : pattern;
            const bool matches = any ? uri.starts_with(fixed) : uri == fixed;
            if (matches && (kind == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || kind == context)) return true;
        }
        return false;
    }

    com::Ptr<FakeSettings> settings;
    // Starts at about:blank, which is what get_Source returns before any uncancelled top-level
    // navigation.
    std::wstring source = L"about:blank";
    // Every Navigate call in order, including cancelled ones; navigations raised through handle
    // are not listed.
    std::vector<std::wstring> navigations;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    std::vector<std::wstring> scripts;
    std::vector<nlohmann::json> posted;
    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Event<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting;
    Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
    Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
};

// Holds the window it was created for and a shared reference to its web view. Bounds start zeroed
// and visibility false until the host sets them.
class FakeController final : public Unknown<StubICoreWebView2Controller> {
public:
    FakeController(HWND parent_window, com::Ptr<FakeWebView> view)
        : Unknown({&IID_ICoreWebView2Controller}), parent(parent_window), webview(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
        // After Close the web view is no longer handed out and E_FAIL is returned.
        if (closed) return E_FAIL;
        webview->AddRef();
        *value = webview.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
        *value = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        *value = visible ? TRUE : FALSE;
        return S_OK;
    }
    // Accepted and ignored; MoveFocus below only counts its calls.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        focus_moves += 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed = true;
        return S_OK;
    }

    HWND parent;
    com::Ptr<FakeWebView> webview;
    RECT bounds{};
    bool visible = false;
    bool closed = false;
    int focus_moves = 0;
};

// Holds the engine by plain reference, so the FakeEngine must outlive every environment it makes.
class FakeEnvironment final : public Unknown<StubICoreWebView2Environment> {
public:
    explicit FakeEnvironment(FakeEngine& engine)
        : Unknown({&IID_ICoreWebView2Environment}), m_engine(engine) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // Checks the arguments synchronously, so a bad call fails at once and nothing is deferred.
        if (handler == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
        auto done = com::Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        // Each call, when it runs later, replaces the engine's web view and controller with new
        // ones, then completes from the message loop.
        m_engine.later([this, parent, done] {
            m_engine.webview = make<FakeWebView>();
            m_engine.controller = make<FakeController>(parent, m_engine.webview);
            done->Invoke(S_OK, m_engine.controller.get());
        });
        return S_OK;
    }
    // Null reason or headers become empty text. A null content stream is allowed; read_stream then
    // yields no bytes.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        const auto made = make<FakeResponse>(content, status, reason != nullptr ? reason : L"",
                                             headers != nullptr ? headers : L"");
        // Adds a reference for the caller because made releases its own when this function
        // returns.
        made->AddRef();
        *response = made.get();
        return S_OK;
    }

private:
    FakeEngine& m_engine;
};

FakeEngine::FakeEngine() {
    // Registers a window class whose procedure is run_later and creates a message-only window
    // (HWND_MESSAGE) from it. The window is never shown and exists only to receive posted work.
    WNDCLASSEXW later_class{};
    later_class.cbSize = sizeof later_class;
    later_class.lpfnWndProc = &FakeEngine::run_later;
    later_class.hInstance = ::GetModuleHandleW(nullptr);
    later_class.lpszClassName = L"Quorvex.FakeEngine";
    ::RegisterClassExW(&later_class);
    m_window = ::CreateWindowExW(0, later_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 later_class.hInstance, nullptr);
}

FakeEngine::~FakeEngine() {
    // Destroying the window ends delivery of any later work still queued for it.
    if (m_window != nullptr) ::DestroyWindow(m_window);
}

// The heap copy of the work passes to the message only when PostMessageW succeeds; otherwise the
// unique_ptr frees it and the work is dropped. Work runs only when this thread dispatches
// messages, after the caller has returned.
void FakeEngine::later(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    if (::PostMessageW(m_window, later_message, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

LRESULT CALLBACK FakeEngine::run_later(HWND window, UINT message, WPARAM word, LPARAM value) {
    if (message != later_message) return ::DefWindowProcW(window, message, word, value);
    // Takes back ownership of the pointer posted by later, so the function is freed after it runs.
    const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(value));
    (*work)();
    return 0;
}

// The folder is recorded at call time, but success is decided when the deferred work runs. A
// "fail_environment" request handled before that still takes effect, and a failure completes with
// a null environment.
framework::webview2::EnvironmentFactory FakeEngine::factory() {
    return [this](const std::filesystem::path& folder,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
        if (handler == nullptr) return E_POINTER;
        user_data_folder = folder;
        auto done = com::Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
        later([this, done] {
            if (FAILED(fail_environment_with)) {
                done->Invoke(fail_environment_with, nullptr);
                return;
            }
            environment = make<FakeEnvironment>(*this);
            done->Invoke(S_OK, environment.get());
        });
        return S_OK;
    };
}

namespace {

// Seeks to the start first so the whole body is read, whatever position the stream was left at. It
// then reads 4096-byte chunks until Read fails or returns nothing.
std::string read_stream(IStream* stream) {
    std::string bytes;
    if (stream == nullptr) return bytes;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
    return bytes;
}

// The header lines "Name: value" separated by CR LF, as the host gives them.
nlohmann::json header_fields(const std::string& text) {
    // Splits on CR LF and then at the first ": ". "Content-Type: text/html\r\nCache-Control:
    // no-cache" gives {"Content-Type":"text/html","Cache-Control":"no-cache"}. Lines without ": "
    // are skipped, a repeated name keeps its last value, and a trailing CR LF moves start past the
    // end so the loop stops.
    nlohmann::json fields = nlohmann::json::object();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 2;
    }
    return fields;
}

}  // namespace

nlohmann::json FakeEngine::handle(const nlohmann::json& request) {
    const std::string op = request.value("op", "");
    // Works before any web view exists; the controller and web view sections appear only once the
    // deferred creation has run.
    if (op == "engine") {
        nlohmann::json facts = {{"environment", static_cast<bool>(environment)},
                                {"user_data_folder", platform::path_to_utf8(user_data_folder)}};
        if (controller) {
            const RECT& b = controller->bounds;
            facts["controller"] = {{"bounds", {b.left, b.top, b.right, b.bottom}},
                                   {"visible", controller->visible},
                                   {"closed", controller->closed},
                                   {"focus_moves", controller->focus_moves},
                                   {"parent", reinterpret_cast<std::uintptr_t>(controller->parent)}};
        }
        if (webview) {
            nlohmann::json navigations = nlohmann::json::array();
            for (const auto& uri : webview->navigations) navigations.push_back(narrow(uri));
            nlohmann::json filters = nlohmann::json::array();
            for (const auto& [pattern, kind] : webview->filters)
                filters.push_back({{"uri", narrow(pattern)}, {"context", static_cast<int>(kind)}});
            nlohmann::json scripts = nlohmann::json::array();
            for (const auto& script : webview->scripts) scripts.push_back(narrow(script));
            facts["webview"] = {{"source", narrow(webview->source)},
                                {"settings", webview->settings->values},
                                {"navigations", navigations},
                                {"filters", filters},
                                {"scripts", scripts},
                                {"posted", webview->posted},
                                {"handlers",
                                 {{"navigation", webview->navigation_starting.count()},
                                  {"frame_navigation", webview->frame_navigation_starting.count()},
                                  {"new_window", webview->new_window_requested.count()},
                                  {"permission", webview->permission_requested.count()},
                                  {"download", webview->download_starting.count()},
                                  {"resource", webview->web_resource_requested.count()},
                                  {"message", webview->web_message_received.count()}}}};
        }
        return facts;
    }
    if (op == "fail_environment") {
        // Failure HRESULTs have the top bit set, so the value is read as unsigned and cast. The
        // default 0 does not count as FAILED and clears an earlier failure.
        fail_environment_with = static_cast<HRESULT>(request.value("result", 0u));
        return nullptr;
    }
    // Every remaining op acts on the web view, so it needs the controller creation to have
    // completed.
    if (!webview) return {{"error", "no webview"}};
    // Read for every remaining op; an absent uri becomes empty text, and download ignores it.
    const std::wstring uri = wide(request.value("uri", ""));
    // The context defaults to a document. A request that no host filter asks for never reaches the
    // handlers and is reported as not filtered. "head" is at most the body's first 64 bytes, and
    // substr also accepts shorter bodies.
    if (op == "request") {
        const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
            request.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)));
        if (!webview->filtered(uri, context)) return {{"filtered", false}};
        const auto arguments = make<FakeResourceArguments>(uri, context);
        webview->web_resource_requested.raise(webview.get(), arguments.get());
        if (!arguments->response) return {{"filtered", true}, {"answered", false}};
        const FakeResponse& response = *arguments->response.get();
        const std::string body = read_stream(response.content.get());
        return {{"filtered", true},
                {"answered", true},
                {"status", response.status},
                {"reason", narrow(response.reason)},
                {"headers", header_fields(narrow(response.headers))},
                {"size", body.size()},
                {"head", body.substr(0, 64)}};
    }
    // Runs the same path as the host's own Navigate, so source follows the same rules; frame
    // defaults to false.
    if (op == "navigate") {
        return {{"allowed", webview->navigate(uri, request.value("frame", false))}};
    }
    // The uri becomes the message's source; the handlers' effects are seen only through other
    // requests, so nothing is returned.
    if (op == "message") {
        const auto arguments = make<FakeMessageArguments>(uri, wide(request.value("text", "")));
        webview->web_message_received.raise(webview.get(), arguments.get());
        return nullptr;
    }
    // Reports only the two flags a handler may have set on the arguments.
    if (op == "new_window") {
        const auto arguments = make<FakeNewWindowArguments>(uri);
        webview->new_window_requested.raise(webview.get(), arguments.get());
        return {{"handled", arguments->handled}, {"new_window", arguments->new_window}};
    }
    if (op == "permission") {
        // A missing kind defaults to 0; the answer is the state the handlers left, DEFAULT when
        // none set one.
        const auto arguments = make<FakePermissionArguments>(
            uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(request.value("kind", 0)));
        webview->permission_requested.raise(webview.get(), arguments.get());
        return {{"state", static_cast<int>(arguments->state)}};
    }
    if (op == "download") {
        // Download arguments carry no URI; only the cancel and handled flags come back.
        const auto arguments = make<FakeDownloadArguments>();
        webview->download_starting.raise(webview.get(), arguments.get());
        return {{"cancelled", arguments->cancelled}, {"handled", arguments->handled}};
    }
    // Any other op gets an error object rather than an exception, so the caller can report it.
    return {{"error", "unknown op " + op}};
}

}  // namespace quorvex::test::webview2
