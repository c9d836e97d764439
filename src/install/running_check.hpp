#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace quorvex {

inline constexpr std::string_view process_check_failed_message =
    "Die laufenden Programme konnten nicht geprüft werden.";

// Whether a process with this program file name runs on the machine, by a fresh snapshot.
std::expected<bool, std::string> is_process_running(std::string_view process_name);

// The same walk over a given snapshot; a null snapshot is one that could not be taken. A failure
// while walking ends the walk with false.
std::expected<bool, std::string> find_process(platform::ProcessSnapshot* snapshot,
                                              std::string_view process_name);

// Same length in bytes and equal bytes after 'A'..'Z' become 'a'..'z'; other bytes compare exactly.
bool process_names_equal(std::string_view left, std::string_view right);

}  // namespace quorvex
