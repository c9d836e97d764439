#pragma once

// The Win32 and WebView2 side of the framework, shared by its implementation files only.

// clang-format off
#include <windows.h>
// clang-format on
#include <WebView2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_core.hpp"
#include "framework/webview2/com.hpp"
#include "framework/webview2/environment.hpp"

namespace quorvex::framework::webview2 {

class WebView2App;

// One top-level window with its WebView2 controller, on the main thread, which is a single-threaded COM
// apartment with a message loop: the engine calls every handler there.
class WebView2Window final : public EngineWindow {
public:
    WebView2Window(WebView2App& app, WindowConfig config);
    ~WebView2Window() override;
    WebView2Window(const WebView2Window&) = delete;
    WebView2Window& operator=(const WebView2Window&) = delete;

    // Makes the native window (hidden) and its webview; fails with a German sentence. Waits, running the
    // main thread's messages, until the engine has made the webview or refused to.
    std::expected<void, std::string> create(const EnvironmentFactory& environment);

    // Window
    const std::string& label() const override { return m_config.label; }
    const WindowConfig& config() const override { return m_config; }
    App& application() override;
    bool unminimize() override;
    bool set_focus() override;
    WindowGeometry geometry() const override;
    void set_size(int width, int height) override;
    void move_to(int x, int y) override;
    void maximize() override;

    // EngineWindow
    void open() override;

    HWND native() const { return m_window; }

    // The window class's procedure: hands each message to its window's object.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM word, LPARAM value);

private:
    LRESULT handle(UINT message, WPARAM word, LPARAM value);
    void emit(WindowEvent::Kind kind);
    void fit_webview();
    // The window's scale: its monitor's DPI against the 96 of 100 %.
    UINT dpi() const;
    SIZE outer_size(int inner_width, int inner_height, UINT dpi) const;

    std::expected<void, std::string> make_webview(const EnvironmentFactory& environment);
    std::expected<void, std::string> attach_guards();
    HRESULT serve_asset(ICoreWebView2WebResourceRequestedEventArgs* arguments);
    HRESULT receive_message(ICoreWebView2WebMessageReceivedEventArgs* arguments);
    HRESULT check_navigation(ICoreWebView2NavigationStartingEventArgs* arguments);

    WebView2App& m_app;
    WindowConfig m_config;
    HWND m_window = nullptr;
    com::Ptr<ICoreWebView2Environment> m_environment;
    com::Ptr<ICoreWebView2Controller> m_controller;
    com::Ptr<ICoreWebView2> m_webview;
    bool m_open_maximized = false;
    bool m_open = false;
    UINT m_last_size_kind = SIZE_RESTORED;
};

class WebView2App final : public AppCore {
public:
    explicit WebView2App(AppParts parts);
    ~WebView2App() override;

    // The main thread's COM apartment and the message window that carries work to it.
    std::expected<void, std::string> start();

    // The tests' program hands its stand-in engine over here, before any window exists; the program users
    // get never calls it and uses Microsoft's loader.
    void use_environment_factory(EnvironmentFactory factory) { m_environment = std::move(factory); }

    // App
    std::vector<Rectangle> monitors() const override;

    // A failure that a dialog has shown already: the failure of the setup hook that follows shows none.
    void failure_shown() { m_failure_shown = true; }
    HINSTANCE instance() const { return m_instance; }
    const wchar_t* window_class() const { return window_class_name; }

    static constexpr const wchar_t* window_class_name = L"Quorvex.Window";

protected:
    void run_loop() override;
    void quit_loop() override;
    bool post_to_main_thread(std::function<void()> work) override;
    std::expected<std::unique_ptr<EngineWindow>, std::string> make_window(
        const WindowConfig& config) override;
    [[noreturn]] void setup_failed(const std::string& message) override;

private:
    static LRESULT CALLBACK carry_work(HWND window, UINT message, WPARAM word, LPARAM value);

    HINSTANCE m_instance = nullptr;
    bool m_com_started = false;
    HWND m_work_window = nullptr;
    std::optional<EnvironmentFactory> m_environment;
    bool m_failure_shown = false;
};

// Writes `text` to standard error, shows it in the failure dialog under `main_instruction`, and ends the
// process abnormally (exit code 3, as an abort), without the C run time's own message box.
[[noreturn]] void end_with_failure(const std::string& main_instruction, const std::string& text, bool show);

}  // namespace quorvex::framework::webview2
