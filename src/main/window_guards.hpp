#pragma once

#include <string>
#include <vector>

#include "framework/application.hpp"

// The three handlers of window "main": navigation filter, close guard and second start.
namespace quorvex {

// Keeps the webview on the asset host. Only the host is compared: scheme and port are not looked at.
bool is_own_origin(const framework::ParsedUrl& url);

// Refuses to close a window while a changing action runs.
void guard_close_while_busy(framework::Window& window, framework::WindowEvent& event);

// Brings window "main" back and to the front when the program is started again.
void on_second_instance(framework::App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace quorvex
