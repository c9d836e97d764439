/*
 * Reads registry keys and values from a folder tree. open finds the hive root and the escaped key
 * folder and keeps that folder open as a directory descriptor; read_value opens a value file
 * relative to it, reads it whole and parses its type line and data.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/regular_file.hpp"
#include "platform/linux/stand_in_registry.hpp"
#include "platform/linux/unique_fd.hpp"

namespace quorvex::platform {

namespace {

// ENOENT (nothing there) and ENOTDIR (a path component that is no folder) count as not found; any
// other errno is a plain failure.
RegistryError error_from_errno(int error) {
    return error == ENOENT || error == ENOTDIR ? RegistryError::not_found : RegistryError::failed;
}

// The whole value file, whatever its size.
std::expected<std::string, RegistryError> read_value_file(int descriptor) {
    auto contents = read_all(descriptor);
    if (!contents) {
        return std::unexpected(RegistryError::failed);
    }
    return std::move(*contents);
}

}  // namespace

std::expected<RegistryKey, RegistryError> RegistryKey::open(RegistryRoot root, std::string_view path) {
    const auto hive = stand_in::hive_root(root);
    const auto folder = stand_in::key_folder(path);
    // An unknown hive root or a key path with an empty component, such as A\\B, fails rather than
    // being not found.
    if (!hive || !folder) {
        return std::unexpected(RegistryError::failed);
    }
    const std::filesystem::path directory = *hive / *folder;
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(error_from_errno(errno));
    }
    return RegistryKey(descriptor);
}

void RegistryKey::close() noexcept {
    if (m_handle != no_handle) {
        ::close(static_cast<int>(m_handle));
        m_handle = no_handle;
    }
}

std::expected<RegistryValue, RegistryError> RegistryKey::read_value(std::string_view name) const {
    const std::string file_name = stand_in::value_file_name(name);
    // The file is opened relative to the key's descriptor, so the key folder is looked up only
    // once, at open.
    const auto file = open_regular_file(static_cast<int>(m_handle), file_name.c_str(), O_RDONLY);
    if (!file) {
        return std::unexpected(error_from_errno(file.error()));
    }
    const auto contents = read_value_file(file->get());
    if (!contents) {
        return std::unexpected(contents.error());
    }
    auto value = stand_in::parse_value_file(*contents);
    if (!value) {
        return std::unexpected(RegistryError::failed);
    }
    return std::move(*value);
}

}  // namespace quorvex::platform
