#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace quorvex::platform {

// Runs `work` on a new thread that nobody joins and returns at once. When no thread can be made, `work`
// is destroyed unrun before the failure (the system's text) is returned.
//
// On Windows the thread is the system's own: MinGW's POSIX threads lose a detached thread now and then
// when it is detached while it starts (it never runs), which left a command unanswered for ever.
std::expected<void, std::string> start_detached_thread(std::function<void()> work);

// Runs `work` on a new thread whose stack holds `stack_size` bytes and waits until it has finished: for work
// that needs a larger stack than the calling thread's (std::thread cannot choose one). When no such thread
// can be made, `work` has not run and the system's text is returned.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> work);

}  // namespace quorvex::platform
