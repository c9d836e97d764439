#pragma once

namespace quorvex {

inline constexpr const char* start_failed_message = "Quorvex konnte nicht gestartet werden";

// Assembles the application, builds its context and runs the event loop; the process ends with the
// loop's exit code, or at once when start-up fails or this is a second start.
[[noreturn]] void program_main();

}  // namespace quorvex
