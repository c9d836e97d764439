#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// Reading and writing whole files in tests, where a missing file simply reads as empty.
namespace quorvex::test {

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the parent folders as needed and replaces the file's contents.
inline void write_text_file(const std::filesystem::path& path, std::string_view contents) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Where a fake setup started as `program` finds its plan.
inline std::filesystem::path plan_beside(std::filesystem::path program) {
    program += ".plan";
    return program;
}

}  // namespace quorvex::test
