#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex {

// MAJOR.MINOR.PATCH, ordered part by part. A Version keeps no text: wherever a version is shown or
// stored, the text it was read from is used.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    friend constexpr auto operator<=>(const Version&, const Version&) = default;
};

// Three plain decimal parts of 1 to 6 ASCII digits without leading zeros; nothing else.
std::optional<Version> parse_version(std::string_view text);

}  // namespace quorvex
