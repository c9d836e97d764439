#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The data bytes the registry stores for typed values, the same on every backend; for the writers of
// tests, fake setups and tools, since the launcher itself only reads. `value_name` only names the value
// in an error, which is an English text for developers.
namespace quorvex::platform {

// REG_SZ or REG_EXPAND_SZ from UTF-8: UTF-16 little-endian with its terminating NUL.
std::expected<std::vector<std::uint8_t>, std::string> string_value_data(std::string_view value_name,
                                                                        std::string_view text);
// REG_MULTI_SZ: each text followed by a NUL, then one more NUL.
std::expected<std::vector<std::uint8_t>, std::string> multi_string_value_data(
    std::string_view value_name, const std::vector<std::string>& texts);
// REG_DWORD, four bytes little-endian.
std::array<std::uint8_t, 4> dword_value_data(std::uint32_t number);

}  // namespace quorvex::platform
