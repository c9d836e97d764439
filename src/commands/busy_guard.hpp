#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"

namespace quorvex {

inline constexpr std::string_view busy_message = "Es läuft schon eine Installation oder Deinstallation.";

// Clears the progress record, then the busy flag, so that a later action's first progress can never be
// wiped by this release.
void release_busy(AppState& state);

// Holds the busy flag for one changing action and lets go of it on every way out, also when the task that
// holds it is dropped. `keep` hands the flag over to the end of the process (a started self-update).
class BusyGuard {
public:
    BusyGuard(BusyGuard&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    BusyGuard& operator=(BusyGuard&&) = delete;
    BusyGuard(const BusyGuard&) = delete;
    ~BusyGuard() {
        if (m_state != nullptr) release_busy(*m_state);
    }

    void keep() { m_state = nullptr; }

private:
    friend std::expected<BusyGuard, std::string> take_busy_guard(AppState& state);
    explicit BusyGuard(AppState& state) : m_state(&state) {}
    AppState* m_state;
};

// One atomic swap: a second action fails at once instead of waiting.
std::expected<BusyGuard, std::string> take_busy_guard(AppState& state);

// A progress callback: called with a phase and the bytes done.
using ProgressReport = std::function<void(std::string_view phase, std::uint64_t done)>;

// Writes {id, phase, done, total} for an app's install.
ProgressReport report_install_progress(AppState& state, std::string id, std::uint64_t total);

// Writes {"quorvex", phase, done, total} for the launcher's own update.
ProgressReport report_self_update_progress(AppState& state, std::uint64_t total);

// Replaces the progress record.
void set_progress(AppState& state, Progress progress);

// The `progress` command: a copy of the record, or none when no action runs.
std::optional<Progress> progress(AppState& state);

}  // namespace quorvex
