#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/host.hpp"

namespace quorvex {

// A job of the blocking pool: nothing on success, or a German message.
using BlockingJob = std::function<std::expected<void, std::string>()>;

// "task install_app job was cancelled": the run time's own text for a job dropped before it ran.
std::string job_cancelled_text(std::string_view task_name);

// Runs `job` on the application's blocking pool and waits for its result. A job that the run time drops
// without running it gives `job_cancelled_text`.
std::expected<void, std::string> run_blocking_job(Application& application, std::string_view task_name,
                                                  BlockingJob job);

}  // namespace quorvex
