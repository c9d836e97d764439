#pragma once

#include "platform/registry_writing.hpp"

// Writing the real registry, for tests and the fake setups; the launcher itself only reads. The writers of
// platform/registry_writing.hpp under the Windows backend's name, as the Linux stand-in has them under its
// own, so that a tool can use either.
namespace quorvex::platform::windows_registry {

using registry_writing::delete_key;
using registry_writing::delete_value;
using registry_writing::write_dword_value;
using registry_writing::write_multi_string_value;
using registry_writing::write_string_value;
using registry_writing::write_value;

}  // namespace quorvex::platform::windows_registry
