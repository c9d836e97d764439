#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Path rules on UTF-8 path texts. The Windows rules are pure and hold on every system; the native
// rules are the ones of the system the program runs on and are what the rest of the program calls.
namespace quorvex::platform {

// Windows: a drive letter, ':' and a separator; a UNC path with non-empty server and share; or a
// \\?\ or \\.\ form. "C:Apps", "\Apps" and relative paths are not absolute.
bool windows_path_is_absolute(std::string_view path);
// Component by component: '\' and '/' separate (only '\' inside \\?\ forms); repeated and trailing
// separators and "." components are ignored, ".." is kept; a drive letter compares without regard to
// case, everything else exactly.
bool windows_paths_equal(std::string_view left, std::string_view right);
// The path without its last component, or nothing when it has no component below its prefix and root.
std::optional<std::string_view> windows_path_parent(std::string_view path);
// The last component, or nothing when there is none or it is "..".
std::optional<std::string_view> windows_path_file_name(std::string_view path);
// `base` and `name` with a '\' between them unless `base` already ends with '\' or '/'.
std::string windows_path_join(std::string_view base, std::string_view name);

// POSIX: absolute means rooted; '/' separates; repeated and trailing separators and "." components
// are ignored, ".." is kept; components compare exactly.
bool posix_path_is_absolute(std::string_view path);
bool posix_paths_equal(std::string_view left, std::string_view right);
std::optional<std::string_view> posix_path_parent(std::string_view path);
std::optional<std::string_view> posix_path_file_name(std::string_view path);
// `base` and `name` with a '/' between them unless `base` already ends with '/'.
std::string posix_path_join(std::string_view base, std::string_view name);

// The rules of the system the program runs on.
bool path_is_absolute(std::string_view path);
bool paths_equal(std::string_view left, std::string_view right);
std::optional<std::string_view> path_parent(std::string_view path);
std::optional<std::string_view> path_file_name(std::string_view path);
std::string path_join(std::string_view base, std::string_view name);

// The one crossing between a path text and a path. The program holds paths as UTF-8 texts where it reads,
// compares, joins or shows them; a path holds the system's own units: bytes on Linux, kept as they are, and
// UTF-16 on Windows. Any other road garbles a Windows name outside ASCII, since MinGW's path made from a
// std::string reads the ANSI code page while its string() writes UTF-8. On Windows each byte that starts no
// UTF-8 character becomes U+FFFD (the registry's and the system's texts always are UTF-8), and each unpaired
// surrogate of a path becomes U+FFFD in its text. Such a text is for showing: U+FFFD is a character a real
// name can hold, so the text names another file.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The path's text where it is to name the same file again: nothing when the path holds what no UTF-8 text
// carries (on Windows an unpaired surrogate; on Linux every path has its text).
std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path);

// The path of `name` below `base`, joined as path_join joins their texts but in the system's own units, so
// that `base` stays the name the system gave even where no UTF-8 text carries it.
std::filesystem::path path_below(const std::filesystem::path& base, std::string_view name);

}  // namespace quorvex::platform
