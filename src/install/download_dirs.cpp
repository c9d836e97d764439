#include "install/download_dirs.hpp"

#include <array>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace quorvex {

std::string random_hex_id() {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::array<std::uint8_t, 12> bytes{};
    platform::fill_random_bytes(bytes);
    std::string id;
    id.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0F]);
    }
    return id;
}

std::expected<std::filesystem::path, std::string> create_unique_dir(const std::filesystem::path& base) {
    const std::filesystem::path directory(platform::path_join(base.string(), random_hex_id()));
    if (const std::error_code error = platform::create_private_directories(directory)) {
        return std::unexpected(std::string(download_dir_failed_prefix) + error.message());
    }
    return directory;
}

std::expected<std::filesystem::path, std::string> create_download_dir(const std::filesystem::path& data_dir) {
    return create_unique_dir(platform::path_join(data_dir.string(), "downloads"));
}

}  // namespace quorvex
