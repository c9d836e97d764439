/*
 * Keeps the busy flag and the single progress record of AppState. take_busy_guard claims the flag,
 * and release_busy clears the record first and the flag second. The progress reporters build
 * callbacks that overwrite the shared record under its lock.
 */
#include "commands/busy_guard.hpp"

#include <utility>

#include "catalog/records.hpp"

namespace quorvex {

void release_busy(AppState& state) {
    state.current_progress.lock()->reset();
    state.busy_flag.store(false);
}

std::expected<BusyGuard, std::string> take_busy_guard(AppState& state) {
    // exchange returns the old value, so only the caller that turns false into true gets a guard;
    // every other caller gets busy_message at once.
    if (state.busy_flag.exchange(true)) {
        return std::unexpected(std::string(busy_message));
    }
    return BusyGuard(state);
}

void set_progress(AppState& state, Progress progress) {
    *state.current_progress.lock() = std::move(progress);
}

namespace {

ProgressReport report_progress(AppState& state, std::string id, std::uint64_t total) {
    // The callback keeps a reference to state, so it must not be called after the AppState is
    // gone; id and total are fixed per callback, while phase and done come from each call.
    return [&state, id = std::move(id), total](std::string_view phase, std::uint64_t done) {
        // The copy is made before the lock, so the download loop holds it only for the replacement.
        Progress progress{.id = id, .phase = phase, .done = done, .total = total};
        set_progress(state, std::move(progress));
    };
}

}  // namespace

ProgressReport report_install_progress(AppState& state, std::string id, std::uint64_t total) {
    return report_progress(state, std::move(id), total);
}

ProgressReport report_self_update_progress(AppState& state, std::uint64_t total) {
    return report_progress(state, std::string(own_app_id), total);
}

// The record is copied while the lock is held, so the caller reads its copy after the lock is
// released.
std::optional<Progress> progress(AppState& state) {
    return *state.current_progress.lock();
}

}  // namespace quorvex
