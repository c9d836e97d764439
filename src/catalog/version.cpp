/*
 * Splits the text at dots into exactly three parts and turns each part into a number with
 * parse_part. Any failure, in the split or in a part, makes the whole version nullopt. The parsed
 * numbers go into major, minor and patch in that order.
 */
#include "catalog/version.hpp"

#include <array>

namespace quorvex {

namespace {

// A part is 1 to 6 ASCII digits without a leading zero (0 itself excepted), so it fits 32 bits.
std::optional<std::uint32_t> parse_part(std::string_view part) {
    // Six digits at most keeps the largest part, 999999, far below 2^32, so the accumulating loop
    // cannot overflow.
    if (part.empty() || part.size() > 6) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (count == parts.size()) return std::nullopt;
        parts[count++] =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Fewer than three parts, as in "1.2", fail here. Empty parts from "1..2" or a trailing dot
    // pass the split and are refused by parse_part.
    if (count != parts.size()) return std::nullopt;
    Version version;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto value = parse_part(parts[index]);
        if (!value) return std::nullopt;
        (index == 0 ? version.major : index == 1 ? version.minor : version.patch) = *value;
    }
    return version;
}

}  // namespace quorvex
