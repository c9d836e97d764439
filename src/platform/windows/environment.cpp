#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const auto wide_name = to_wide(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;
    std::wstring value;
    // Another thread may change the variable between asking for its size and reading it: then the size asked
    // for grows, and the read is tried again.
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed =
            ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size() + 1));
        if (needed == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (needed <= value.size()) {
            value.resize(needed);
            return from_wide(value);
        }
        value.resize(needed);
    }
}

}  // namespace quorvex::platform
