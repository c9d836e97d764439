#pragma once

#include <optional>
#include <string>
#include <string_view>

// The process's environment, read as UTF-8 on every system.
namespace quorvex::platform {

// The variable's value, or nothing where it is not set. On Windows the environment holds UTF-16 texts, which
// the C library's getenv hands on in the ANSI code page (a character outside it becomes '?'); there an
// unpaired surrogate in the value becomes U+FFFD.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quorvex::platform
