#pragma once

#include <memory>

#include "framework/application.hpp"

namespace quorvex::framework {

// A control channel through which a test drives the window. Only programs built for the tests
// register it; the launcher itself never links it.
std::unique_ptr<Plugin> test_control_plugin();

}  // namespace quorvex::framework
