#pragma once

#include <optional>
#include <string_view>

#include "catalog/records.hpp"

namespace quorvex {

// Nothing when every content rule holds for `channel`, else the label of the first rule that fails.
std::optional<std::string_view> validate_catalog(const Catalog& catalog, std::string_view channel);

// The program file-name rule for process names and setup file names.
bool is_valid_exe_name(std::string_view name);

}  // namespace quorvex
