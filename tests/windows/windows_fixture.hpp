#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::test {

// A name no other test process uses, for keys of the one registry that all tests under Wine share.
inline std::string unique_name(std::string_view prefix) {
    std::array<std::uint8_t, 6> random{};
    platform::fill_random_bytes(random);
    return std::string(prefix) + platform::lowercase_hex(random);
}

// The fake setup built for Windows (the build folder lies on Wine's Z: drive, the Unix root).
inline std::filesystem::path fake_setup_program() {
    return platform::path_from_utf8("Z:" QUORVEX_FAKE_SETUP_PROGRAM).make_preferred();
}

// Copies the fake setup to `destination` with `plan` beside it.
inline std::filesystem::path place_fake_setup(const std::filesystem::path& destination,
                                              std::string_view plan) {
    std::filesystem::create_directories(destination.parent_path());
    std::filesystem::copy_file(fake_setup_program(), destination,
                               std::filesystem::copy_options::overwrite_existing);
    write_text_file(plan_beside(destination), plan);
    return destination;
}

// Waits at most 30 seconds for the child to end; its exit code, or nothing.
inline std::optional<std::int32_t> wait_for_exit(platform::ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto code = child.poll_exit_code();
        if (!code) return std::nullopt;
        if (*code) return **code;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace quorvex::test
