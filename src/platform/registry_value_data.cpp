/*
 * Builds the raw registry bytes for string, multi-string and 32-bit number values. Texts are
 * turned from UTF-8 into UTF-16 little-endian, and a text that is not valid UTF-8 fails with an
 * English message naming the value.
 */
#include "platform/registry_value_data.hpp"

#include <utility>

#include "platform/text.hpp"

namespace quorvex::platform {

std::expected<std::vector<std::uint8_t>, std::string> string_value_data(std::string_view value_name,
                                                                        std::string_view text) {
    auto data = encode_utf16le(text);
    if (!data) {
        return std::unexpected("the text for value \"" + std::string(value_name) + "\" is not valid UTF-8");
    }
    // Two zero bytes make one UTF-16 NUL: "A" becomes 41 00 00 00.
    data->insert(data->end(), {0, 0});
    return std::move(*data);
}

std::expected<std::vector<std::uint8_t>, std::string> multi_string_value_data(
    std::string_view value_name, const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> data;
    for (const std::string& text : texts) {
        const auto encoded = encode_utf16le(text);
        if (!encoded) {
            return std::unexpected("a text for value \"" + std::string(value_name) + "\" is not valid UTF-8");
        }
        data.insert(data.end(), encoded->begin(), encoded->end());
        data.insert(data.end(), {0, 0});
    }
    // This closing NUL ends the list; an empty list gives just 00 00.
    data.insert(data.end(), {0, 0});
    return data;
}

std::array<std::uint8_t, 4> dword_value_data(std::uint32_t number) {
    // Lowest byte first: 0x12345678 gives 78 56 34 12.
    return {static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>((number >> 8) & 0xFF),
            static_cast<std::uint8_t>((number >> 16) & 0xFF),
            static_cast<std::uint8_t>((number >> 24) & 0xFF)};
}

}  // namespace quorvex::platform
