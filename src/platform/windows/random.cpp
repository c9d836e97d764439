#include "platform/random.hpp"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvex::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng is the system's generator from Windows 10 on, exported by bcryptprimitives.dll; where that
// library lacks it (Wine 8, for one), BCryptGenRandom with the system's preferred generator is the same
// source one layer up.
ProcessPrngFunction process_prng() {
    static const ProcessPrngFunction function = [] {
        const HMODULE module =
            ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module == nullptr ? nullptr
                                 : reinterpret_cast<ProcessPrngFunction>(
                                       reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
    }();
    return function;
}

}  // namespace

void fill_random_bytes(std::span<std::uint8_t> buffer) {
    if (const ProcessPrngFunction prng = process_prng()) {
        prng(buffer.data(), buffer.size());
        return;
    }
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const auto count = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
        if (!BCRYPT_SUCCESS(
                ::BCryptGenRandom(nullptr, buffer.data() + filled, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::fputs("quorvex: the system's random number generator failed\n", stderr);
            std::abort();
        }
        filled += count;
    }
}

}  // namespace quorvex::platform
