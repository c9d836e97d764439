/*
 * Fills the "{}" placeholders of a message from a list of values, in order.
 */
#include "commands/messages.hpp"

namespace quorvex {

std::string fill_placeholders(std::string_view message, std::initializer_list<std::string_view> values) {
    constexpr std::string_view placeholder = "{}";
    std::string text;
    const auto* value = values.begin();
    for (;;) {
        const std::size_t position = message.find(placeholder);
        // Stops at the first missing placeholder or value: "{} und {}" with the single value "A"
        // gives "A und {}", and any extra values are dropped.
        if (position == std::string_view::npos || value == values.end()) break;
        text.append(message.substr(0, position));
        text.append(*value++);
        // The search resumes in the message after the placeholder, never inside the inserted
        // value.
        message.remove_prefix(position + placeholder.size());
    }
    text.append(message);
    return text;
}

}  // namespace quorvex
