/*
 * Creates a fresh, randomly named, user-private directory under a base path; downloads go under
 * data_dir/downloads.
 */
#include "install/download_dirs.hpp"

#include <array>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace quorvex {

std::string random_hex_id() {
    std::array<std::uint8_t, 12> bytes{};
    platform::fill_random_bytes(bytes);
    return platform::lowercase_hex(bytes);
}

std::expected<std::filesystem::path, std::string> create_unique_dir(const std::filesystem::path& base) {
    const std::filesystem::path directory = platform::path_below(base, random_hex_id());
    if (const std::error_code error = platform::create_private_directories(directory)) {
        // On failure, the fixed download_dir_failed_prefix is followed by the system's error text,
        // whichever base was given.
        return std::unexpected(std::string(download_dir_failed_prefix) + platform::error_code_text(error));
    }
    return directory;
}

std::expected<std::filesystem::path, std::string> create_download_dir(const std::filesystem::path& data_dir) {
    return create_unique_dir(platform::path_below(data_dir, "downloads"));
}

}  // namespace quorvex
