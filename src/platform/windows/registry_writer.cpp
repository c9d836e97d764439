/*
 * Writes and deletes registry values and keys under the current-user or local-machine root. Each
 * failure returns text naming the key or value together with the system's message. Names arrive as
 * UTF-8 and are converted to wide text first, so bad UTF-8 stops a call before the registry is
 * touched. The deletions count a value or key that is already gone as done, so they can be
 * repeated.
 */
#include "platform/windows/registry_writer.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace quorvex::platform::registry_writing {

namespace {

// Any root other than current_user maps to the local machine.
HKEY root_key(RegistryRoot root) {
    return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// For example, failure("cannot set value", "Path", status) gives "cannot set value Path: "
// followed by the system's text for status.
std::string failure(std::string_view what, std::string_view name, LSTATUS status) {
    return std::string(what) + " " + std::string(name) + ": " +
           windows_error_text(static_cast<unsigned long>(status));
}

}  // namespace

std::expected<void, std::string> write_value(RegistryRoot root, std::string_view key_path,
                                             std::string_view value_name, std::uint32_t type,
                                             std::span<const std::uint8_t> data) {
    const auto wide_path = to_wide(key_path);
    const auto wide_name = to_wide(value_name);
    if (!wide_path || !wide_name) return std::unexpected("a key or value name is not valid UTF-8");
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    LSTATUS status = ::RegCreateKeyExW(root_key(root), wide_path->c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                       nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot create key", key_path, status));
    status = ::RegSetValueExW(key, wide_name->c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
    // The key was closed above whatever the set returned, so neither outcome leaves it open.
    if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot set value", value_name, status));
    return {};
}

std::expected<void, std::string> delete_value(RegistryRoot root, std::string_view key_path,
                                              std::string_view value_name) {
    const auto wide_path = to_wide(key_path);
    const auto wide_name = to_wide(value_name);
    if (!wide_path || !wide_name) return std::unexpected("a key or value name is not valid UTF-8");
    const LSTATUS status = ::RegDeleteKeyValueW(root_key(root), wide_path->c_str(), wide_name->c_str());
    // A missing key or value leaves nothing to delete, so it counts as success.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        return std::unexpected(failure("cannot delete value", value_name, status));
    }
    return {};
}

std::expected<void, std::string> delete_key(RegistryRoot root, std::string_view key_path) {
    const auto wide_path = to_wide(key_path);
    // An empty path is refused because it would name the root key itself, and the tree delete
    // would then clear everything below it.
    if (!wide_path || key_path.empty()) return std::unexpected("not a key that can be deleted");
    const LSTATUS status = ::RegDeleteTreeW(root_key(root), wide_path->c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        return std::unexpected(failure("cannot delete key", key_path, status));
    }
    // Whatever the tree delete leaves of the key itself is removed here. As above, its being gone
    // already is not an error.
    if (const LSTATUS removed = ::RegDeleteKeyW(root_key(root), wide_path->c_str());
        removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND && removed != ERROR_PATH_NOT_FOUND) {
        return std::unexpected(failure("cannot delete key", key_path, removed));
    }
    return {};
}

}  // namespace quorvex::platform::registry_writing
