/*
 * Encodes a string, multi-string or 32-bit number into the registry's byte layout and passes it,
 * with its type number, to write_value, which does the writing. An encoding failure returns before
 * write_value is called.
 */
#include "platform/registry_writing.hpp"

#include <array>

#include "platform/text.hpp"

// The typed writers only encode their data, the same way on every backend, and hand it to the backend's
// own write_value.
namespace quorvex::platform::registry_writing {

std::expected<void, std::string> write_string_value(RegistryRoot root, std::string_view key_path,
                                                    std::string_view value_name, std::string_view text,
                                                    std::uint32_t type) {
    // The bytes match what string_value_data builds: UTF-16 little-endian, then a two-byte NUL.
    // `type` is passed on as given, so the caller chooses between sz and expand_sz.
    auto data = encode_utf16le(text);
    if (!data) {
        return std::unexpected("the text for value \"" + std::string(value_name) + "\" is not valid UTF-8");
    }
    data->insert(data->end(), {0, 0});
    return write_value(root, key_path, value_name, type, *data);
}

std::expected<void, std::string> write_multi_string_value(RegistryRoot root, std::string_view key_path,
                                                          std::string_view value_name,
                                                          const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> data;
    for (const std::string& text : texts) {
        const auto encoded = encode_utf16le(text);
        if (!encoded) {
            // Returns on the first invalid text, before write_value is called, so no partial list
            // reaches it.
            return std::unexpected("a text for value \"" + std::string(value_name) + "\" is not valid UTF-8");
        }
        data.insert(data.end(), encoded->begin(), encoded->end());
        data.insert(data.end(), {0, 0});
    }
    // Each text already ends in its own NUL; this extra one ends the list, so an empty list writes
    // 00 00 alone.
    data.insert(data.end(), {0, 0});
    return write_value(root, key_path, value_name, registry_type::multi_sz, data);
}

std::expected<void, std::string> write_dword_value(RegistryRoot root, std::string_view key_path,
                                                   std::string_view value_name, std::uint32_t number) {
    // Little-endian, as dword_value_data builds it: 1 gives 01 00 00 00.
    const std::array<std::uint8_t, 4> data{
        static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>((number >> 8) & 0xFF),
        static_cast<std::uint8_t>((number >> 16) & 0xFF), static_cast<std::uint8_t>((number >> 24) & 0xFF)};
    return write_value(root, key_path, value_name, registry_type::dword, data);
}

}  // namespace quorvex::platform::registry_writing
