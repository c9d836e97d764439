#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/application.hpp"

// The page's invoke bridge, apart from the way its texts travel: the page sends one JSON text per call
// and gets one text back that resolves or rejects its promise. Each engine carries the texts (its own
// injected script and message channel); what they mean, and the check every call passes, is shared.
namespace quorvex::framework {

// One call as the page's script sends it: {"command": "<name>", "args": {...}}. A missing or non-object
// "args" counts as no arguments; other keys (an engine's own call number, say) are left to the engine.
struct PageCall {
    std::string command;
    nlohmann::json arguments = nlohmann::json::object();
};

// Nothing when the text is no JSON object with a string "command".
std::optional<PageCall> read_page_call(std::string_view text);

// The text that settles the page's promise: "r" and the compact JSON result to resolve it, "e" and the
// plain text to reject it with exactly that text.
std::string encode_answer(bool ok, std::string payload);

// Handles one call from the page at `page_url` in window `window_label`: without a grant for the window,
// from a page not of the own origin, or unreadable, it is rejected with `command_not_allowed_text`;
// otherwise the invoke handler gets it, and a name it does not know is rejected with
// `command_not_found_text`. `channel` gets the answer (the encoding is the channel's concern).
void handle_page_call(Application& application, const GrantTable& grants, const InvokeHandler& invoke,
                      std::string_view window_label, std::string_view page_url, std::string_view text,
                      std::unique_ptr<ReplyChannel> channel);

}  // namespace quorvex::framework
