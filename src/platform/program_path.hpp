#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvex::platform {

// The path the running program was started from, which stays its path when the file there is replaced
// or removed while it runs (as an update does). Failure: the system's error text.
std::expected<std::filesystem::path, std::string> running_program_path();

// The path under which the system itself names an existing file: the file is opened and asked for its final
// path, with every link resolved. A directory or a missing file fails. Failure: the system's error text.
std::expected<std::filesystem::path, std::string> canonical_file_path(const std::filesystem::path& path);

}  // namespace quorvex::platform
