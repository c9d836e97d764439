// quorvex-regtool: the command line of the Linux stand-in registry.

#include <charconv>
#include <cstdio>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/stand_in_registry.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

namespace {

using quorvex::platform::RegistryRoot;
namespace registry_type = quorvex::platform::registry_type;
namespace stand_in = quorvex::platform::stand_in;

// Printed to standard output for --help with exit 0, and to standard error with exit 2 when the
// command line does not fit.
constexpr std::string_view usage_text = R"(usage:
  quorvex-regtool set <hive> <key> <name> REG_SZ <text>
  quorvex-regtool set <hive> <key> <name> REG_EXPAND_SZ <text>
  quorvex-regtool set <hive> <key> <name> REG_MULTI_SZ [<text>...]
  quorvex-regtool set <hive> <key> <name> REG_DWORD <number>        (decimal, or hex with 0x)
  quorvex-regtool set <hive> <key> <name> REG_BINARY <hex bytes>
  quorvex-regtool set <hive> <key> <name> hex:<type number> <hex bytes>
  quorvex-regtool delete-value <hive> <key> <name>
  quorvex-regtool delete-key <hive> <key>
  quorvex-regtool show <hive> <key> <name>
  quorvex-regtool root <hive>
<hive> is HKCU (HKEY_CURRENT_USER) or HKLM (HKEY_LOCAL_MACHINE); key paths separate their parts
with '\'; the name "" is the key's default value. Hive folders: $QUORVEX_REGISTRY_HKCU and
$QUORVEX_REGISTRY_HKLM, else the defaults that `root` prints.
)";

// Exit 2 marks a malformed command line; failed operations exit 1 through fail.
int usage() {
    std::cerr << usage_text;
    return 2;
}

int fail(std::string_view message) {
    std::cerr << "quorvex-regtool: " << message << '\n';
    return 1;
}

// Matching is case-sensitive: "hkcu" is an unknown hive.
std::optional<RegistryRoot> parse_hive(std::string_view text) {
    if (text == "HKCU" || text == "HKEY_CURRENT_USER") {
        return RegistryRoot::current_user;
    }
    if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE") {
        return RegistryRoot::local_machine;
    }
    return std::nullopt;
}

// A 0x or 0X prefix switches to base 16 and all the remaining text must be consumed. For a 32-bit
// type: "0x1F" gives 31, "12a" fails on the leftover text, "4294967296" fails as out of range, and
// "-1" fails because an unsigned type takes no sign.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    // "0x" alone leaves empty text, refused here rather than read as zero.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// Two hex digits per byte, either case: "0a0B" gives {0x0A, 0x0B}. An odd length is refused, and
// an empty text gives zero bytes.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < text.size(); index += 2) {
        std::uint8_t byte = 0;
        const char* first = text.data() + index;
        const auto [end, error] = std::from_chars(first, first + 2, byte, 16);
        if (error != std::errc{} || end != first + 2) {
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// An empty name tells show_value to print the type number without a parenthesised name.
std::string_view type_name(std::uint32_t type) {
    switch (type) {
        case registry_type::sz:
            return "REG_SZ";
        case registry_type::expand_sz:
            return "REG_EXPAND_SZ";
        case registry_type::binary:
            return "REG_BINARY";
        case registry_type::dword:
            return "REG_DWORD";
        case registry_type::multi_sz:
            return "REG_MULTI_SZ";
        case registry_type::qword:
            return "REG_QWORD";
        default:
            return "";
    }
}

// Maps success to exit 0 and an error to its text on standard error with exit 1.
int report(const std::expected<void, std::string>& outcome) {
    return outcome ? 0 : fail(outcome.error());
}

// Chosen in order: REG_MULTI_SZ takes any number of texts, including none; every other type needs
// exactly one data argument, else the usage text is shown.
int set_value(RegistryRoot hive, std::string_view key, std::string_view name, std::string_view type,
              const std::vector<std::string>& data) {
    if (type == "REG_MULTI_SZ") {
        return report(stand_in::write_multi_string_value(hive, key, name, data));
    }
    if (data.size() != 1) {
        return usage();
    }
    const std::string& argument = data.front();
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
        return report(stand_in::write_string_value(
            hive, key, name, argument, type == "REG_SZ" ? registry_type::sz : registry_type::expand_sz));
    }
    if (type == "REG_DWORD") {
        const auto number = parse_number<std::uint32_t>(argument);
        if (!number) {
            return fail("not a 32-bit number: " + argument);
        }
        return report(stand_in::write_dword_value(hive, key, name, *number));
    }
    // REG_BINARY and hex:<type number> share the raw-byte path; for hex:, the bytes are written as
    // given whatever the type number, so "hex:4 01" stores one byte under type 4.
    std::optional<std::uint32_t> type_number;
    if (type == "REG_BINARY") {
        type_number = registry_type::binary;
    } else if (type.starts_with("hex:")) {
        // parse_number accepts a decimal or a 0x type number here.
        type_number = parse_number<std::uint32_t>(type.substr(4));
    }
    if (!type_number) {
        return fail("unknown type: " + std::string(type));
    }
    const auto bytes = parse_hex(argument);
    if (!bytes) {
        return fail("not an even number of hex digits: " + argument);
    }
    return report(stand_in::write_value(hive, key, name, *type_number, *bytes));
}

// Prints the type number and its name if known, the data as lowercase hex, then a decoded form:
// text for the three string types (UTF-16LE, trailing NULs dropped, strings joined), or a number
// for a four-byte REG_DWORD; other values get no decoded line.
int show_value(RegistryRoot hive, std::string_view key, std::string_view name) {
    const auto value = quorvex::platform::read_registry_value(hive, key, name);
    if (!value) {
        return fail(value.error() == quorvex::platform::RegistryError::not_found
                        ? "no such key or value"
                        : "the value cannot be read");
    }
    std::cout << "type " << value->type;
    if (const std::string_view known = type_name(value->type); !known.empty()) {
        std::cout << " (" << known << ")";
    }
    std::cout << "\nbytes " << quorvex::platform::lowercase_hex(value->data) << '\n';
    if (value->type == registry_type::sz || value->type == registry_type::expand_sz ||
        value->type == registry_type::multi_sz) {
        const std::string text = quorvex::platform::decode_utf16le(value->data);
        std::cout << "text "
                  << quorvex::platform::join_multi_string(quorvex::platform::without_trailing_nuls(text))
                  << '\n';
    } else if (value->type == registry_type::dword && value->data.size() == 4) {
        // Little-endian: bytes 78 56 34 12 give 0x12345678, printed as 305419896. The last byte is
        // widened first, since a byte of 0x80 or more shifted left by 24 as an int would overflow.
        const std::uint32_t number = value->data[0] | (value->data[1] << 8) | (value->data[2] << 16) |
                                     (static_cast<std::uint32_t>(value->data[3]) << 24);
        std::cout << "number " << number << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is left out, so the command is arguments[0].
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << usage_text;
        return 0;
    }
    // --help and -h are honoured only as the sole argument; anything shorter than a command and a
    // hive shows usage.
    if (arguments.size() < 2) {
        return usage();
    }
    const std::string& command = arguments[0];
    // The hive is parsed before the command is matched, so a bad hive is reported as such even
    // when the command or argument count is also wrong.
    const auto hive = parse_hive(arguments[1]);
    if (!hive) {
        return fail("unknown hive: " + arguments[1]);
    }
    if (command == "root" && arguments.size() == 2) {
        // hive_root yields nothing when the hive's folder cannot be worked out; the message names
        // the variable and HOME as the places to set.
        const auto root = stand_in::hive_root(*hive);
        if (!root) {
            return fail("the hive's folder is unknown: set its variable or HOME");
        }
        std::cout << root->string() << '\n';
        return 0;
    }
    // Command, hive, key, name and type come first; everything after them is the value's data.
    if (command == "set" && arguments.size() >= 5) {
        return set_value(*hive, arguments[2], arguments[3], arguments[4],
                         std::vector<std::string>(arguments.begin() + 5, arguments.end()));
    }
    if (command == "delete-value" && arguments.size() == 4) {
        return report(stand_in::delete_value(*hive, arguments[2], arguments[3]));
    }
    if (command == "delete-key" && arguments.size() == 3) {
        return report(stand_in::delete_key(*hive, arguments[2]));
    }
    if (command == "show" && arguments.size() == 4) {
        return show_value(*hive, arguments[2], arguments[3]);
    }
    return usage();
}
