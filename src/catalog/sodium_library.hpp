#pragma once

namespace quorvex {

// Initialises libsodium once per process; false when it cannot be used.
bool sodium_ready();

}  // namespace quorvex
