#include "fake_engine_plugin.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fake_engine.hpp"
#include "framework/webview2/webview2_app.hpp"
#include "platform/environment.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::test::webview2 {

namespace {

// The control window's own message number; numbers from WM_APP upward are free for a program's own
// use, so it cannot clash with a system message.
constexpr UINT control_message = WM_APP + 8;

// Carries one request to the main thread and its answer back. Both live on the reader's stack,
// which stays valid because SendMessageW returns only after on_request has filled answer.
struct Exchange {
    const nlohmann::json* request;
    nlohmann::json answer;
};

class FakeEnginePlugin final : public framework::Plugin {
public:
    FakeEnginePlugin() = default;
    FakeEnginePlugin(const FakeEnginePlugin&) = delete;
    FakeEnginePlugin& operator=(const FakeEnginePlugin&) = delete;
    // The reader blocks in ReadFile and has no stop signal, so it is detached rather than joined;
    // destroying a std::thread that is still joinable would call std::terminate.
    ~FakeEnginePlugin() override {
        if (m_reader.joinable()) m_reader.detach();
    }

    // Fails when the app is not the WebView2 host. With QUORVEX_TEST_CONTROL unset or empty, only
    // the factory is swapped, and no window or thread is made. A pipe that is named but cannot be
    // opened makes start-up fail with its name.
    std::expected<std::optional<int>, std::string> initialize(framework::App& app) override {
        auto* host = dynamic_cast<framework::webview2::WebView2App*>(&app);
        if (host == nullptr)
            return std::unexpected(std::string("the stand-in engine needs the WebView2 host"));
        m_app = &app;
        m_engine = std::make_unique<FakeEngine>();
        host->use_environment_factory(m_engine->factory());
        // A runtime that fails to start, with the result it fails with (hexadecimal).
        if (const auto result = platform::environment_variable("QUORVEX_TEST_ENVIRONMENT_RESULT")) {
            // Read as base 16, so the text may carry a 0x prefix or leave it out; std::stoul
            // throws on text that starts with no digit.
            m_engine->fail_environment_with = static_cast<HRESULT>(std::stoul(*result, nullptr, 16));
        }

        const auto pipe_name = platform::environment_variable("QUORVEX_TEST_CONTROL");
        if (!pipe_name || pipe_name->empty()) return std::optional<int>();
        const std::wstring name = platform::to_wide_replacing(*pipe_name);
        // The harness owns the pipe's server end. OPEN_EXISTING connects this process as its
        // client, and share mode 0 keeps the pipe to this one handle.
        m_pipe.reset(
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!m_pipe.valid()) return std::unexpected("the control pipe cannot be opened: " + *pipe_name);

        WNDCLASSEXW control_class{};
        control_class.cbSize = sizeof control_class;
        control_class.lpfnWndProc = &FakeEnginePlugin::on_request;
        control_class.hInstance = ::GetModuleHandleW(nullptr);
        control_class.lpszClassName = L"Quorvex.TestControl";
        ::RegisterClassExW(&control_class);
        // HWND_MESSAGE makes a message-only window, which is never shown. Messages sent to it run
        // on the thread that made it, here the main thread during initialize.
        m_window = ::CreateWindowExW(0, control_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, control_class.hInstance, nullptr);
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Started last, once m_window and its user data are set, because the first request the
        // reader takes is already sent to that window.
        m_reader = std::thread([this] { read_requests(); });
        return std::optional<int>();
    }

private:
    // Each request is carried to the main thread and answered there, one at a time; `request_exit` alone is
    // made from this thread, as a command's task makes it.
    void read_requests() {
        // pending keeps bytes not yet ended by a newline. A request split over two reads, or
        // several requests in one read, are still taken one line at a time.
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        // The loop ends when ReadFile fails, for example when the harness closes its end, or when
        // a read returns 0 bytes.
        while (::ReadFile(m_pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const nlohmann::json request = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                // The line and its newline go before the request is answered, so the next find
                // starts at the following request.
                pending.erase(0, end + 1);
                nlohmann::json answer;
                if (request.value("op", "") == "request_exit") {
                    answer = m_app->request_exit(request.value("code", 0));
                } else {
                    Exchange exchange{&request, nullptr};
                    ::SendMessageW(m_window, control_message, 0, reinterpret_cast<LPARAM>(&exchange));
                    answer = std::move(exchange.answer);
                }
                // Bytes of a font are no UTF-8: replaced, not refused.
                const std::string line = nlohmann::json{{"answer", answer}}.dump(
                                             -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                         "\n";
                // When the write fails the harness is gone, so the reader stops and reads no more
                // requests.
                DWORD written = 0;
                if (!::WriteFile(m_pipe.get(), line.data(), static_cast<DWORD>(line.size()), &written,
                                 nullptr))
                    return;
            }
        }
    }

    // The window procedure of the control window; every other message gets default handling. The
    // plugin comes from GWLP_USERDATA, which initialize sets before the reader starts.
    static LRESULT CALLBACK on_request(HWND window, UINT message, WPARAM word, LPARAM value) {
        if (message != control_message) return ::DefWindowProcW(window, message, word, value);
        auto* self = reinterpret_cast<FakeEnginePlugin*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        auto* exchange = reinterpret_cast<Exchange*>(value);
        exchange->answer = self->answer(*exchange->request);
        return 0;
    }

    nlohmann::json answer(const nlohmann::json& request) {
        const std::string op = request.value("op", "");
        // These ops act on the host's window named "main". They answer null while it does not
        // exist or has no native handle yet. minimize and close answer true as soon as they are
        // asked, because PostMessageW only queues WM_CLOSE.
        if (op == "window" || op == "minimize" || op == "close") {
            auto* window = dynamic_cast<framework::webview2::WebView2Window*>(m_app->window("main"));
            if (window == nullptr || window->native() == nullptr) return nullptr;
            const HWND native = window->native();
            if (op == "minimize") {
                ::ShowWindow(native, SW_MINIMIZE);
                return true;
            }
            if (op == "close") {
                ::PostMessageW(native, WM_CLOSE, 0, 0);
                return true;
            }
            RECT outer{};
            RECT inner{};
            ::GetWindowRect(native, &outer);
            ::GetClientRect(native, &inner);
            // The structure starts zeroed and goes straight to the window's own procedure, so
            // min_track shows only what the host itself writes there.
            MINMAXINFO limits{};
            ::SendMessageW(native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
            // Titles longer than 255 characters are cut short; GetWindowTextW always ends the copy
            // with a null.
            wchar_t title[256] = {};
            ::GetWindowTextW(native, title, 256);
            return {
                {"title", platform::from_wide(title)},
                {"dpi", ::GetDpiForWindow(native)},
                {"inner", {inner.right - inner.left, inner.bottom - inner.top}},
                {"outer", {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}},
                {"min_track", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}},
                // The system's largest window (the screen with the frame), which caps every size asked for.
                {"max_track", {::GetSystemMetrics(SM_CXMAXTRACK), ::GetSystemMetrics(SM_CYMAXTRACK)}},
                {"maximized", ::IsZoomed(native) != FALSE},
                {"minimized", ::IsIconic(native) != FALSE},
                {"visible", ::IsWindowVisible(native) != FALSE},
                {"foreground", ::GetForegroundWindow() == native},
                {"icon", ::GetClassLongPtrW(native, GCLP_HICON) != 0},
                {"handle", reinterpret_cast<std::uintptr_t>(native)}};
        }
        return m_engine->handle(request);
    }

    // Set in initialize. The reader thread uses it only for request_exit; answer uses it on the
    // main thread.
    framework::App* m_app = nullptr;
    std::unique_ptr<FakeEngine> m_engine;
    platform::UniqueHandle m_pipe;
    HWND m_window = nullptr;
    std::thread m_reader;
};

}  // namespace

// Each call makes a fresh plugin. No engine, pipe or thread exists until the host calls
// initialize.
std::unique_ptr<framework::Plugin> fake_engine_plugin() {
    return std::make_unique<FakeEnginePlugin>();
}

}  // namespace quorvex::test::webview2
