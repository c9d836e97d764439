#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::platform {

// The path the running program was started from, which stays its path when the file there is replaced
// or removed while it runs (as an update does). Failure: the system's error text.
std::expected<std::filesystem::path, std::string> running_program_path();

// The path under which the system itself names an existing file: the file is opened and asked for its final
// path, with every link resolved. A directory or a missing file fails. Failure: the system's error text.
std::expected<std::filesystem::path, std::string> canonical_file_path(const std::filesystem::path& path);

// The program's arguments as UTF-8 texts, the program itself first, from the arguments of `main`. On Windows
// they are read from the system's wide command line instead: `argv` holds the ANSI code page's text there,
// which loses every character that the code page cannot write.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace quorvex::platform
