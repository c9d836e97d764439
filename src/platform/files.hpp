#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvex::platform {

// True when the UTF-8 path resolves, following links, to something that exists and is not a
// directory.
bool is_existing_file(std::string_view path);

// Creates the directory and every missing parent, each readable only by the user. Directories that
// exist already are left as they are, and an existing directory at `path` is no error.
std::error_code create_private_directories(const std::filesystem::path& path);

}  // namespace quorvex::platform
