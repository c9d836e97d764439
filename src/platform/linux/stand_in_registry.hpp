#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"
#include "platform/registry_writing.hpp"

// The Linux stand-in for the registry: a directory tree per hive.
//
// - Hive roots: HKEY_CURRENT_USER is $QUORVEX_REGISTRY_HKCU, else
//   $XDG_DATA_HOME/quorvex-registry/HKEY_CURRENT_USER (XDG_DATA_HOME defaults to ~/.local/share);
//   HKEY_LOCAL_MACHINE is $QUORVEX_REGISTRY_HKLM, else /etc/quorvex-registry/HKEY_LOCAL_MACHINE.
// - A key is a folder; each component of a key path ('\' separates them) is one folder level.
// - A value is a file in its key's folder, named "@" followed by the value name ("@" alone for the
//   default value). Its contents are the type number in decimal and a line feed, then the data bytes
//   exactly as the registry stores them (strings as UTF-16 little-endian with their terminating NUL).
// - Names are escaped into file names: every byte outside printable ASCII, and '%', '/', '\', '@' and
//   a leading '.', becomes '%' and two upper-case hex digits, so no name can leave its folder.
// - Names match exactly (the registry itself ignores case).
//
// The writer functions are for tests, fake setups and the regtool; the launcher only reads.
namespace quorvex::platform::stand_in {

inline constexpr const char* current_user_variable = "QUORVEX_REGISTRY_HKCU";
inline constexpr const char* local_machine_variable = "QUORVEX_REGISTRY_HKLM";

// The hive's root folder; nothing when neither the variable nor a home folder names it.
std::optional<std::filesystem::path> hive_root(RegistryRoot root);

// A key or value name as a file-name-safe text.
std::string escape_name(std::string_view name);

// The folder of a key below its hive root; nothing for a path with an empty component. The empty path
// is the hive's root key.
std::optional<std::filesystem::path> key_folder(std::string_view key_path);

std::string value_file_name(std::string_view value_name);

// The stored form of a value, and back; nothing for a file that is not in that form.
std::string value_file_contents(std::uint32_t type, std::span<const std::uint8_t> data);
std::optional<RegistryValue> parse_value_file(std::string_view contents);

// The writers of platform/registry_writing.hpp, under the stand-in's name. Writing replaces a value
// atomically, so a reader never sees half a value.
using registry_writing::delete_key;
using registry_writing::delete_value;
using registry_writing::write_dword_value;
using registry_writing::write_multi_string_value;
using registry_writing::write_string_value;
using registry_writing::write_value;

}  // namespace quorvex::platform::stand_in
