#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

// The 1 GiB file that the installer hashing benchmarks of both systems hash: the same bytes on each, so
// their figures stand side by side.
namespace quorvex::bench {

inline constexpr std::uint64_t varied_file_size = std::uint64_t{1} << 30;

// Writes `size` bytes (a whole number of MiB) of real, varied bytes (no sparse holes, nothing a file system
// could compress away), handing each chunk to `on_chunk` before it is written.
template <typename OnChunk>
void write_varied_file(const std::filesystem::path& path, OnChunk&& on_chunk,
                       std::uint64_t size = varied_file_size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> chunk(1 << 17);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint64_t written = 0; written < size; written += chunk.size() * sizeof(std::uint64_t)) {
        for (std::uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const auto bytes = std::as_bytes(std::span(chunk));
        on_chunk(bytes);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace quorvex::bench
