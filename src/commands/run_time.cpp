#include "commands/run_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/thread.hpp"

namespace quorvex {

void RunTime::spawn(std::function<void()> work) {
    ++m_running;
    const auto started = platform::start_detached_thread([this, work = std::move(work)]() mutable {
        work();
        // Whatever the work owned is released before it counts as finished.
        work = nullptr;
        --m_running;
    });
    if (!started) {
        // The thread's work, and with it `work`, is already destroyed unrun.
        --m_running;
    }
}

void end_process(int code) {
    // Only the two streams: flushing every open stream would wait for the lock of one that a thread holds
    // while it blocks in a read (standard input, say).
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace quorvex
