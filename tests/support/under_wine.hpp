#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvex::test {

// Whether the Windows program runs under Wine rather than on Windows, for the few behaviours in which Wine's
// libraries differ from Windows' and give the program nothing to tell them by.
inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace quorvex::test
