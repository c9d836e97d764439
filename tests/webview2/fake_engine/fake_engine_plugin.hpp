#pragma once

#include <memory>

#include "framework/application.hpp"

namespace quorvex::test::webview2 {

// The tests' additions to the Windows program: the stand-in engine in place of Microsoft's loader, and,
// when QUORVEX_TEST_CONTROL names a pipe, a control channel on it. Requests and answers are JSON objects,
// one per line; see FakeEngine::handle and the window requests in fake_engine_plugin.cpp.
std::unique_ptr<framework::Plugin> fake_engine_plugin();

}  // namespace quorvex::test::webview2
