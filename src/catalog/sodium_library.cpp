#include "catalog/sodium_library.hpp"

#include <sodium.h>

namespace quorvex {

bool sodium_ready() {
    // sodium_init may run on several threads at once; the static keeps it to one call per process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace quorvex
