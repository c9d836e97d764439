#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

// Writing the registry, for tests, fake setups and tools; the launcher itself only reads. On Windows this
// is the real registry, on Linux the stand-in (platform/linux/stand_in_registry.hpp); each backend also
// names these functions in its own namespace, so that a tool can use either. Errors are English texts for
// developers.
namespace quorvex::platform::registry_writing {

// Creates the key and its parents as needed and sets the value. On Linux the value is replaced atomically,
// so a reader never sees half a value.
std::expected<void, std::string> write_value(RegistryRoot root, std::string_view key_path,
                                             std::string_view value_name, std::uint32_t type,
                                             std::span<const std::uint8_t> data);
// REG_SZ or REG_EXPAND_SZ from UTF-8, stored with its terminating NUL.
std::expected<void, std::string> write_string_value(RegistryRoot root, std::string_view key_path,
                                                    std::string_view value_name, std::string_view text,
                                                    std::uint32_t type = registry_type::sz);
// REG_MULTI_SZ: each text followed by a NUL, then one more NUL.
std::expected<void, std::string> write_multi_string_value(RegistryRoot root, std::string_view key_path,
                                                          std::string_view value_name,
                                                          const std::vector<std::string>& texts);
// REG_DWORD, four bytes little-endian.
std::expected<void, std::string> write_dword_value(RegistryRoot root, std::string_view key_path,
                                                   std::string_view value_name, std::uint32_t number);
// A value or key that does not exist is no error.
std::expected<void, std::string> delete_value(RegistryRoot root, std::string_view key_path,
                                              std::string_view value_name);
// Removes the key with all its values and subkeys; a hive's root key cannot be deleted.
std::expected<void, std::string> delete_key(RegistryRoot root, std::string_view key_path);

}  // namespace quorvex::platform::registry_writing
