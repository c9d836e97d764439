#include "repository/atomic_file.hpp"

#include <string>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quorvex {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::string name = platform::path_to_utf8(target.filename());
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0 && name != "..";
    if (has_extension) {
        name.resize(dot);
    }
    name += ".tmp";
    return target.parent_path() / platform::path_from_utf8(name);
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view contents) {
    std::error_code error;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return std::unexpected(error);
    }

    const auto temporary = temporary_path_for(target);
    // Flushed before the rename: otherwise a crash right after it can leave an empty target on file
    // systems that reorder data and metadata writes, and the old contents would be lost as well.
    if (const std::error_code written = platform::write_file_flushed(temporary, contents)) {
        return std::unexpected(written);
    }

    if (const std::error_code replaced = platform::replace_file(temporary, target)) {
        return std::unexpected(replaced);
    }
    return {};
}

}  // namespace quorvex
