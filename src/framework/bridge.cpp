#include "framework/bridge.hpp"

#include <utility>

namespace quorvex::framework {

std::optional<PageCall> read_page_call(std::string_view text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        return std::nullopt;
    }
    PageCall call{message["command"].get<std::string>()};
    if (auto arguments = message.find("args"); arguments != message.end() && arguments->is_object()) {
        call.arguments = std::move(*arguments);
    }
    return call;
}

std::string encode_answer(bool ok, std::string payload) {
    // Inserted rather than `"r" + std::move(payload)`, which GCC 12 takes for an overlapping copy when it
    // optimises (a false -Wrestrict).
    payload.insert(payload.begin(), ok ? 'r' : 'e');
    return payload;
}

void handle_page_call(Application& application, const GrantTable& grants, const InvokeHandler& invoke,
                      std::string_view window_label, std::string_view page_url, std::string_view text,
                      std::unique_ptr<ReplyChannel> channel) {
    auto call = read_page_call(text);
    const std::string command = call ? call->command : std::string();
    Reply reply(command, std::move(channel));
    // The page that calls is the one the webview shows now; its origin must be the application's own.
    const auto page = parse_url(page_url);
    if (!call || !page || !is_call_allowed(grants, command, window_label, *page, own_origin())) {
        reply.reject(command_not_allowed_text(command));
        return;
    }
    Invocation invocation{command, std::move(call->arguments), std::string(window_label), std::move(reply)};
    if (!invoke || !invoke(application, invocation)) {
        invocation.reply.reject(command_not_found_text(command));
    }
}

}  // namespace quorvex::framework
