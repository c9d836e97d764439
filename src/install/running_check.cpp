/*
 * Answers whether a named program is running by walking a process snapshot and comparing each
 * entry's name without regard to ASCII case; is_process_running takes a fresh snapshot and hands
 * it to find_process.
 */
#include "install/running_check.hpp"

#include "platform/text.hpp"

namespace quorvex {

bool process_names_equal(std::string_view left, std::string_view right) {
    return platform::equal_ignoring_ascii_case(left, right);
}

std::expected<bool, std::string> find_process(platform::ProcessSnapshot* snapshot,
                                              std::string_view process_name) {
    if (snapshot == nullptr) {
        return std::unexpected(std::string(process_check_failed_message));
    }
    // The walk stops at the first match with true; once first or next yields nothing, the answer
    // is false.
    for (auto name = snapshot->first(); name; name = snapshot->next()) {
        if (process_names_equal(*name, process_name)) {
            return true;
        }
    }
    return false;
}

std::expected<bool, std::string> is_process_running(std::string_view process_name) {
    // The snapshot is released on every way out when it goes.
    const auto snapshot = platform::take_process_snapshot();
    return find_process(snapshot.get(), process_name);
}

}  // namespace quorvex
