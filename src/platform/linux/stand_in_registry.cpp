/*
 * Maps registry keys and values onto folders and files: hive_root and key_folder turn a hive and a
 * key path into a folder, escape_name keeps every name inside its folder, and a value is a file
 * whose first line holds its type in decimal. The writers build on the same helpers and replace a
 * value by writing a temporary file beside it and renaming that over the old one, so a reader sees
 * either the old or the new value.
 */
#include "platform/linux/stand_in_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/open_file.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace quorvex::platform::stand_in {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

std::string_view hive_name(RegistryRoot root) {
    return root == RegistryRoot::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Puts hive_root and key_folder together and turns each failure into a message: an unknown hive
// names the variable to set, and a bad path is quoted.
std::expected<std::filesystem::path, std::string> key_directory(RegistryRoot root,
                                                                std::string_view key_path) {
    const auto hive = hive_root(root);
    if (!hive) {
        return std::unexpected(
            "the stand-in registry folder of " + std::string(hive_name(root)) + " is unknown: set " +
            (root == RegistryRoot::current_user ? current_user_variable : local_machine_variable) +
            " or HOME");
    }
    const auto folder = key_folder(key_path);
    if (!folder) {
        return std::unexpected("invalid key path \"" + std::string(key_path) + "\": empty component");
    }
    return *hive / *folder;
}

// Eight random bytes in lowercase hex make a clash between writers in one folder unlikely, and the
// O_EXCL open catches it if one happens.
std::string temporary_name() {
    std::array<std::uint8_t, 8> random{};
    fill_random_bytes(random);
    // '%' followed by no hex pair: no escaped key or value name looks like this.
    return "%tmp-" + lowercase_hex(random);
}

}  // namespace

std::optional<std::filesystem::path> hive_root(RegistryRoot root) {
    const char* variable =
        root == RegistryRoot::current_user ? current_user_variable : local_machine_variable;
    // A variable that is set but empty counts as unset.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0') {
        return std::filesystem::path(value);
    }
    if (root == RegistryRoot::local_machine) {
        return std::filesystem::path("/etc/quorvex-registry/HKEY_LOCAL_MACHINE");
    }
    const auto data_folder = local_app_data_folder();
    if (!data_folder) {
        return std::nullopt;
    }
    return *data_folder / "quorvex-registry" / "HKEY_CURRENT_USER";
}

std::string escape_name(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (std::size_t index = 0; index < name.size(); ++index) {
        const auto byte = static_cast<unsigned char>(name[index]);
        // The index check escapes a leading '.' only, so no escaped name can be "." or "..".
        const bool keep = byte >= 0x20 && byte <= 0x7E && byte != '%' && byte != '/' && byte != '\\' &&
                          byte != '@' && !(index == 0 && byte == '.');
        if (keep) {
            escaped.push_back(static_cast<char>(byte));
        } else {
            // A replaced byte becomes '%' and two upper-case hex digits: "a/b" gives "a%2Fb" and
            // ".x" gives "%2Ex".
            escaped.push_back('%');
            escaped.push_back(hex_digits[byte >> 4]);
            escaped.push_back(hex_digits[byte & 0x0F]);
        }
    }
    return escaped;
}

std::optional<std::filesystem::path> key_folder(std::string_view key_path) {
    std::filesystem::path folder;
    if (key_path.empty()) {
        return folder;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = key_path.find('\\', start);
        const std::string_view component = key_path.substr(start, end - start);
        if (component.empty()) {
            return std::nullopt;
        }
        folder /= escape_name(component);
        if (end == std::string_view::npos) {
            return folder;
        }
        start = end + 1;
    }
}

std::string value_file_name(std::string_view value_name) {
    // Appended rather than `"@" + escape_name(...)`, which GCC 12 takes for an overlapping copy when it
    // optimises (a false -Wrestrict).
    std::string name = "@";
    name += escape_name(value_name);
    return name;
}

// Type 12 with data bytes 01 02 gives the text "12", a line feed, then those two bytes.
std::string value_file_contents(std::uint32_t type, std::span<const std::uint8_t> data) {
    std::string contents = std::to_string(type);
    contents.push_back('\n');
    contents.append(reinterpret_cast<const char*>(data.data()), data.size());
    return contents;
}

std::optional<RegistryValue> parse_value_file(std::string_view contents) {
    const std::size_t line_end = contents.find('\n');
    // The type line holds 1 to 10 characters and starts with 0 only when it is "0" itself, so "07"
    // is refused while "7" and "0" pass.
    if (line_end == std::string_view::npos || line_end == 0 || line_end > 10 ||
        (line_end > 1 && contents[0] == '0')) {
        return std::nullopt;
    }
    RegistryValue value;
    const char* first = contents.data();
    const char* last = contents.data() + line_end;
    const auto [end, error] = std::from_chars(first, last, value.type);
    // from_chars fails on a non-digit or a number too large for the type field, and end != last
    // catches trailing text such as "7x".
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    // The data may be empty: "7" followed by a line feed and nothing else parses to type 7 with no
    // bytes.
    const std::string_view data = contents.substr(line_end + 1);
    value.data.assign(data.begin(), data.end());
    return value;
}

}  // namespace quorvex::platform::stand_in

// The stand-in's own part of writing: storing, deleting and removing keys as folders and files.
namespace quorvex::platform::registry_writing {

using stand_in::hive_name;
using stand_in::key_directory;
using stand_in::temporary_name;
using stand_in::value_file_contents;
using stand_in::value_file_name;

std::expected<void, std::string> write_value(RegistryRoot root, std::string_view key_path,
                                             std::string_view value_name, std::uint32_t type,
                                             std::span<const std::uint8_t> data) {
    const auto directory = key_directory(root, key_path);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    std::error_code error;
    // Creates every missing level of the key path, so writing a value to a new key also makes the
    // key.
    std::filesystem::create_directories(*directory, error);
    if (error) {
        return std::unexpected("cannot create key folder " + directory->string() + ": " +
                               error_code_text(error));
    }
    const std::filesystem::path target = *directory / value_file_name(value_name);
    const std::filesystem::path temporary = *directory / temporary_name();
    // The temporary file sits in the target's folder, so the rename below stays within one file
    // system; O_EXCL fails rather than reuse an existing file of that name.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return std::unexpected("cannot create " + temporary.string() + ": " + system_error_text(errno));
    }
    if (const int write_error = write_all(file.get(), value_file_contents(type, data)); write_error != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write " + temporary.string() + ": " + system_error_text(write_error));
    }
    file.reset();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // errno is saved before the unlink, which could overwrite it.
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected("cannot store " + target.string() + ": " + system_error_text(rename_error));
    }
    return {};
}

std::expected<void, std::string> delete_value(RegistryRoot root, std::string_view key_path,
                                              std::string_view value_name) {
    const auto directory = key_directory(root, key_path);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    const std::filesystem::path target = *directory / value_file_name(value_name);
    // A value that is missing, or whose key folder is missing, counts as deleted.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return std::unexpected("cannot delete " + target.string() + ": " + system_error_text(errno));
    }
    return {};
}

std::expected<void, std::string> delete_key(RegistryRoot root, std::string_view key_path) {
    // The empty path is the hive's root key, whose folder is the hive root itself.
    if (key_path.empty()) {
        return std::unexpected(std::string("the root key of ") + std::string(hive_name(root)) +
                               " cannot be deleted");
    }
    const auto directory = key_directory(root, key_path);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    std::error_code error;
    // Removes the key folder with all its subkeys and values; a key that does not exist is no
    // error.
    std::filesystem::remove_all(*directory, error);
    if (error) {
        return std::unexpected("cannot delete key folder " + directory->string() + ": " +
                               error_code_text(error));
    }
    return {};
}

}  // namespace quorvex::platform::registry_writing
