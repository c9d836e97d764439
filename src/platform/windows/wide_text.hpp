#pragma once

#include <optional>
#include <string>
#include <string_view>

// Win32 speaks UTF-16; the rest of the program speaks UTF-8.
namespace quorvex::platform {

// Nothing for text that is not valid UTF-8 (or holds a NUL), which no Win32 name can carry.
std::optional<std::wstring> to_wide(std::string_view text);

// Every text: each byte that starts no well-formed UTF-8 character becomes U+FFFD, and a NUL stays.
std::wstring to_wide_replacing(std::string_view text);

// Each unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// Nothing when the text holds an unpaired surrogate: for names that become the system's names again.
std::optional<std::string> from_wide_exact(std::wstring_view text);

// The system's text for a Win32 error code, without the line break that ends it.
std::string windows_error_text(unsigned long error_code);

}  // namespace quorvex::platform
