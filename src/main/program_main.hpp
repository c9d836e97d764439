#pragma once

#include <memory>
#include <vector>

#include "framework/application.hpp"
#include "main/setup_app.hpp"

namespace quorvex {

inline constexpr const char* start_failed_message = "Quorvex konnte nicht gestartet werden";

// Assembles the application, builds its context and runs the event loop; the process ends with the
// loop's exit code, or at once when start-up fails or this is a second start.
[[noreturn]] void program_main();

// What a program built for the tests adds to start-up: components registered after the launcher's
// own, and changes to the options the setup hook starts from.
struct StartAdditions {
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    SetupOverrides setup_overrides;
};

[[noreturn]] void program_main(StartAdditions additions);

}  // namespace quorvex
