#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvex {

// A command's JSON argument looked up by key. A missing key or a value of another JSON kind gives the
// framework's invalid-argument text naming the key and the command.
std::expected<bool, std::string> boolean_argument(const nlohmann::json& arguments, std::string_view key,
                                                  std::string_view command);
std::expected<std::string, std::string> text_argument(const nlohmann::json& arguments, std::string_view key,
                                                      std::string_view command);

}  // namespace quorvex
