#include "commands/blocking_job.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvex {
namespace {

// Where the job's result meets the waiting task.
struct JobOutcome {
    std::mutex mutex;
    std::condition_variable settled;
    bool finished = false;
    std::optional<std::expected<void, std::string>> result;
};

// Lives inside the job; its end settles the outcome, also when the job is dropped unrun.
class JobCompletion {
public:
    explicit JobCompletion(std::shared_ptr<JobOutcome> outcome) : m_outcome(std::move(outcome)) {}
    JobCompletion(const JobCompletion&) = delete;
    JobCompletion& operator=(const JobCompletion&) = delete;
    ~JobCompletion() {
        {
            const std::lock_guard lock(m_outcome->mutex);
            m_outcome->finished = true;
        }
        m_outcome->settled.notify_all();
    }

    void set(std::expected<void, std::string> result) {
        const std::lock_guard lock(m_outcome->mutex);
        m_outcome->result = std::move(result);
    }

private:
    std::shared_ptr<JobOutcome> m_outcome;
};

}  // namespace

std::string job_cancelled_text(std::string_view task_name) {
    return "task " + std::string(task_name) + " was cancelled";
}

std::expected<void, std::string> run_blocking_job(Application& application, std::string_view task_name,
                                                  BlockingJob job) {
    auto outcome = std::make_shared<JobOutcome>();
    auto completion = std::make_shared<JobCompletion>(outcome);
    application.spawn_blocking([completion, job = std::move(job)]() mutable { completion->set(job()); });
    // The pool holds the last reference now: its end, run or dropped, settles the outcome.
    completion.reset();

    std::unique_lock lock(outcome->mutex);
    outcome->settled.wait(lock, [&] { return outcome->finished; });
    if (outcome->result) return *std::move(outcome->result);
    return std::unexpected(job_cancelled_text(task_name));
}

}  // namespace quorvex
