#pragma once

#include <fstream>
#include <string>

// Readings of this process's memory from /proc, for the benchmarks' peak-memory goals.
namespace quorvex::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it is missing.
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Resets the kernel's peak mark (VmHWM) to the resident size now, so a peak measures only what follows.
inline bool reset_peak() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    return static_cast<bool>(clear_refs.flush());
}

}  // namespace quorvex::bench
