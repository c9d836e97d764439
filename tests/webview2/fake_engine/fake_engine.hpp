#pragma once

// clang-format off
#include <windows.h>
// clang-format on
#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/webview2/com.hpp"
#include "framework/webview2/environment.hpp"

// A stand-in for the WebView2 engine at its COM interfaces, for the tests' program only: it makes the
// environment, controller and webview the host asks for, keeps what the host sets and registers, and
// raises the engine's events when a test asks for them. It shows and runs no web content; what the real
// runtime does with the answers (render the page, run its script) is not tested through it.
namespace quorvex::test::webview2 {

namespace com = framework::com;

class FakeWebView;
class FakeController;
class FakeEnvironment;

// Everything the stand-in knows, on the main thread.
class FakeEngine {
public:
    FakeEngine();
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // The host's seam: environments made by the stand-in. `fail_with` (when set) is what the creation
    // reports instead, as a runtime that fails would.
    framework::webview2::EnvironmentFactory factory();
    HRESULT fail_environment_with = S_OK;

    // Runs `work` on the main thread later, as the engine calls its completion handlers.
    void later(std::function<void()> work);

    // One request of a test (see control.cpp), answered on the main thread.
    nlohmann::json handle(const nlohmann::json& request);

    // Kept by the objects as the host drives them.
    std::filesystem::path user_data_folder;
    com::Ptr<FakeEnvironment> environment;
    com::Ptr<FakeController> controller;
    com::Ptr<FakeWebView> webview;

private:
    static LRESULT CALLBACK run_later(HWND window, UINT message, WPARAM word, LPARAM value);
    HWND m_window = nullptr;
};

}  // namespace quorvex::test::webview2
