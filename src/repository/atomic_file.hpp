#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvex {

// The file beside `target` that receives the new contents before the rename: the target with its
// extension replaced by "tmp" ("settings.json" -> "settings.tmp", ".hidden" -> ".hidden.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Replaces the whole contents of `target` so that a reader sees either the old or the new bytes:
// creates the parent directories, writes the temporary file, then renames it over the target.
// On failure the first system error is returned unchanged; the target keeps its old contents and a
// temporary file may remain (the next call truncates and reuses it).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view contents);

}  // namespace quorvex
