#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/verification_key.hpp"
#include "install/uninstall_job.hpp"
#include "install/visibility_policy.hpp"
#include "repository/http_client.hpp"
#include "repository/locked.hpp"
#include "repository/refresh.hpp"

namespace quorvex {

// A one-time message for the next overview.
struct Notice {
    std::string text;
    bool error = false;
};

inline constexpr std::string_view phase_download = "download";
inline constexpr std::string_view phase_install = "install";
inline constexpr std::string_view phase_uninstall = "uninstall";
inline constexpr std::string_view phase_restart = "restart";

// How far the running action has come. `phase` is one of the four phase constants above.
struct Progress {
    std::string id;
    std::string_view phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool operator==(const Progress&) const = default;
};

// The limits of the network and of setup runs. The product runs with the defaults; the headless driver of
// test builds shortens them so that failures show within a test's time.
struct ActionLimits {
    HttpClientSettings http;
    UninstallTimings setups;
};

// Everything that lives longer than one command; exactly one per process, shared by every command.
// Lock order: `catalog_cache` before `pending_notice`; `current_progress` is taken alone, never while
// `catalog_cache` is held.
struct AppState {
    AppState(std::string server_url, VerificationKey key, std::filesystem::path directory,
             VisibilityPolicy policy, std::optional<Notice> notice, ActionLimits action_limits = {})
        : update_server_url(std::move(server_url)),
          verification_key(std::move(key)),
          data_dir(std::move(directory)),
          visibility_policy(std::move(policy)),
          pending_notice(std::move(notice)),
          limits(std::move(action_limits)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Fixed after start-up and read without a lock.
    const std::string update_server_url;
    const VerificationKey verification_key;
    const std::filesystem::path data_dir;
    const VisibilityPolicy visibility_policy;

    // A refresh holds this lock across its network fetch.
    CatalogCacheLock catalog_cache;
    // Held only for one copy, replacement or clear.
    Locked<std::optional<Progress>> current_progress;
    // Held only for one move, inside the catalog lock.
    Locked<std::optional<Notice>> pending_notice;
    // Changed only by the busy guard's swap and release_busy's store.
    std::atomic<bool> busy_flag{false};

    const ActionLimits limits;
};

}  // namespace quorvex
