#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex {

// Followed by the system's error text.
inline constexpr std::string_view download_dir_failed_prefix = "Download-Ordner nicht anlegbar: ";

// 24 lowercase hex digits from 12 bytes of the system's random number generator.
std::string random_hex_id();

// A new directory named by a fresh random id under `base`, created with every missing parent and
// readable only by the user.
std::expected<std::filesystem::path, std::string> create_unique_dir(const std::filesystem::path& base);

// A new directory under "downloads" in the application data directory.
std::expected<std::filesystem::path, std::string> create_download_dir(const std::filesystem::path& data_dir);

}  // namespace quorvex
