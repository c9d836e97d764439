#pragma once

#include <optional>
#include <string_view>

#include "catalog/records.hpp"

namespace quorvex {

// Reads catalog payload bytes into a Catalog by the strict reading rules, or gives nothing.
std::optional<Catalog> parse_catalog(std::string_view payload);

}  // namespace quorvex
