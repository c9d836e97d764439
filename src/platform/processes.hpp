#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quorvex::platform {

// The executable file names (no folder, UTF-8) of the processes of the whole machine at the moment
// the snapshot was taken, walked first to last.
class ProcessSnapshot {
public:
    virtual ~ProcessSnapshot() = default;
    // Starts the walk over; nothing when the first entry cannot be read.
    virtual std::optional<std::string> first() = 0;
    // Nothing when the list is exhausted or the next entry cannot be read.
    virtual std::optional<std::string> next() = 0;
};

// Null when the system cannot take a snapshot.
std::unique_ptr<ProcessSnapshot> take_process_snapshot();

}  // namespace quorvex::platform
