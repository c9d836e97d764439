#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

// The run time that both hosts (the window's framework and the headless driver) give the commands.
//
// Every task and every blocking job gets a thread of its own. A task that waits (for the catalog lock,
// which a refresh holds across a network fetch of up to 20 s, or for a download) keeps only its own thread,
// so no number of waiting tasks can keep `progress` or any other command from being answered: there is no
// fixed pool to run dry.
//
// Threads are detached and counted. Nothing ever joins them, so a host must never end the process by
// returning from main or calling exit() while any may run: that would destroy the one AppState and the
// libraries' statics under running threads. A host ends the process with `end_process`, which flushes the
// standard streams and ends it at once, without running destructors.
namespace quorvex {

class RunTime {
public:
    RunTime() = default;
    RunTime(const RunTime&) = delete;
    RunTime& operator=(const RunTime&) = delete;

    // Starts `work` on a new thread and returns at once. When no thread can be made, `work` is dropped
    // unrun, which settles whatever it owns (a reply rejects, a busy guard releases).
    void spawn(std::function<void()> work);

    // Threads started by `spawn` that have not finished yet.
    std::size_t running() const { return m_running.load(); }

private:
    std::atomic<std::size_t> m_running{0};
};

// Flushes standard output and standard error and ends the process with `code`, without running static or
// thread-local destructors and without waiting for running threads.
[[noreturn]] void end_process(int code);

}  // namespace quorvex
