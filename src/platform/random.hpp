#pragma once

#include <cstdint>
#include <span>

namespace quorvex::platform {

// Fills the buffer from the operating system's random number generator. Never fails: a system
// without one cannot run the program, which ends at once.
void fill_random_bytes(std::span<std::uint8_t> buffer);

}  // namespace quorvex::platform
