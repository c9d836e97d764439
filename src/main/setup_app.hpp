#pragma once

#include <expected>
#include <string>

#include "framework/application.hpp"

namespace quorvex {

// Builds the one AppState (data folder, key, leftovers, self-update notice, policy), registers it and
// opens window "main". Runs once, before any window exists.
std::expected<void, std::string> setup_app(framework::App& app);

// The hook held by the framework: `setup_app`, its result unchanged.
std::expected<void, std::string> call_setup_app(framework::App& app);

}  // namespace quorvex
