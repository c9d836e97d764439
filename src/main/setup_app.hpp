#pragma once

#include <expected>
#include <functional>
#include <string>

#include "framework/application.hpp"
#include "main/app_setup.hpp"

namespace quorvex {

// Changes the build-time options before the state is built. Only the program the window tests run
// passes one; the launcher starts from its build-time values alone.
using SetupOverrides = std::function<void(AppSetupOptions&)>;

// Builds the one AppState (data folder, key, leftovers, self-update notice, policy), registers it and
// opens window "main". Runs once, before any window exists.
std::expected<void, std::string> setup_app(framework::App& app, const SetupOverrides& overrides = {});

// The hook held by the framework: `setup_app`, its result unchanged.
std::expected<void, std::string> call_setup_app(framework::App& app);

}  // namespace quorvex
