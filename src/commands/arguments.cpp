/*
 * Finds a named argument in a command's JSON arguments and checks its JSON kind. A missing key and
 * a wrong kind each become invalid_argument_text with a different German reason. The value is only
 * returned once both checks pass.
 */
#include "commands/arguments.hpp"

#include "commands/host.hpp"

namespace quorvex {
namespace {

constexpr std::string_view missing_reason = "Der Wert fehlt.";
constexpr std::string_view boolean_reason = "Erwartet wird ein Wahrheitswert (true oder false).";
constexpr std::string_view text_reason = "Erwartet wird ein Text.";

// Arguments that are not a JSON object, such as null or an array, count as holding no key at all,
// so the caller reports the value as missing.
const nlohmann::json* find_argument(const nlohmann::json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

std::expected<bool, std::string> boolean_argument(const nlohmann::json& arguments, std::string_view key,
                                                  std::string_view command) {
    const nlohmann::json* value = find_argument(arguments, key);
    // A key whose value is JSON null is found here, so it gets the boolean reason rather than the
    // missing reason.
    if (value == nullptr) return std::unexpected(invalid_argument_text(key, command, missing_reason));
    if (!value->is_boolean()) return std::unexpected(invalid_argument_text(key, command, boolean_reason));
    return value->get<bool>();
}

std::expected<std::string, std::string> text_argument(const nlohmann::json& arguments, std::string_view key,
                                                      std::string_view command) {
    const nlohmann::json* value = find_argument(arguments, key);
    if (value == nullptr) return std::unexpected(invalid_argument_text(key, command, missing_reason));
    // Other kinds are not converted: a number such as 5 fails with the text reason instead of
    // becoming "5".
    if (!value->is_string()) return std::unexpected(invalid_argument_text(key, command, text_reason));
    return value->get<std::string>();
}

}  // namespace quorvex
