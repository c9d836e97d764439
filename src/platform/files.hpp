#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvex::platform {

// True when the UTF-8 path resolves, following links, to something that exists and is not a
// directory.
bool is_existing_file(std::string_view path);

// Creates the directory and every missing parent, each readable only by the user. Directories that
// exist already are left as they are, and an existing directory at `path` is no error.
std::error_code create_private_directories(const std::filesystem::path& path);

// Creates or truncates the file, writes all of `contents` and flushes them to stable storage before it
// closes the file, so that a rename that follows never publishes a file whose data is not yet on disk.
// A link at `path` is not followed, and anything there that is not a regular file is refused.
std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view contents);

// Moves `source` over `target` in one step, replacing an existing `target`.
std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// The system's own text for an error of these functions, as UTF-8 for the "{}" of a message. On Windows the
// C++ library gives a system error's text in the ANSI code page, which is not UTF-8 once it holds an umlaut.
std::string error_code_text(const std::error_code& error);

// The file's contents, at most `limit` bytes of them. Anything that is not a regular file (a named pipe, a
// device) is refused without waiting for it.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace quorvex::platform
