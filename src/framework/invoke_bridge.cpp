#include <nlohmann/json.hpp>
#include <string>

#include "framework/gtk_app.hpp"

namespace quorvex::framework {

namespace {

constexpr const char* handler_name = "quorvexInvoke";

// The page's only way to the commands. It keeps its own reference to the message handler, so a
// page script cannot swap it out underneath. The native side answers every call with a text whose
// first character says resolve ("r", a JSON value follows) or reject ("e", the plain text follows),
// so a rejection reaches the page as exactly that text and never as an error object.
constexpr const char* bridge_script = R"js((() => {
    const handler = window.webkit.messageHandlers.quorvexInvoke;
    const post = handler.postMessage.bind(handler);
    const settle = (answer) => {
        if (typeof answer !== "string" || answer.length === 0) {
            throw String(answer);
        }
        if (answer[0] === "r") {
            return JSON.parse(answer.slice(1));
        }
        throw answer.slice(1);
    };
    const invoke = async (command, args) => {
        const message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
        return settle(await post(message));
    };
    Object.defineProperty(window, "__QUORVEX_INTERNALS__", {
        value: Object.freeze({ invoke }),
        writable: false,
        configurable: false,
        enumerable: false,
    });
})();
)js";

// Answers one pending page call from the main loop, whichever thread sends.
class ScriptReplyChannel final : public ReplyChannel {
public:
    ScriptReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ScriptReplyChannel(const ScriptReplyChannel&) = delete;
    ScriptReplyChannel& operator=(const ScriptReplyChannel&) = delete;
    ~ScriptReplyChannel() override {
        if (m_reply != nullptr) {
            post(std::make_unique<Answer>(Answer{m_reply, m_context, std::nullopt}));
        }
    }

    void send(bool ok, std::string payload) override {
        // Inserted rather than `"r" + std::move(payload)`, which GCC 12 takes for an overlapping copy when it
        // optimises (a false -Wrestrict).
        payload.insert(payload.begin(), ok ? 'r' : 'e');
        std::string text = std::move(payload);
        post(std::make_unique<Answer>(
            Answer{std::exchange(m_reply, nullptr), std::exchange(m_context, nullptr), std::move(text)}));
    }

private:
    struct Answer {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::optional<std::string> text;  // none: only let go of the references
    };

    static void post(std::unique_ptr<Answer> pending) {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                auto* answer = static_cast<Answer*>(data);
                if (answer->text) {
                    GBytes* bytes = g_bytes_new(answer->text->data(), answer->text->size());
                    JSCValue* value = jsc_value_new_string_from_bytes(answer->context, bytes);
                    webkit_script_message_reply_return_value(answer->reply, value);
                    g_object_unref(value);
                    g_bytes_unref(bytes);
                }
                return G_SOURCE_REMOVE;
            },
            pending.release(),
            [](gpointer data) {
                auto* answer = static_cast<Answer*>(data);
                webkit_script_message_reply_unref(answer->reply);
                g_object_unref(answer->context);
                delete answer;
            });
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

struct Call {
    std::string command;
    nlohmann::json arguments = nlohmann::json::object();
};

std::optional<Call> read_call(JSCValue* value) {
    if (!jsc_value_is_string(value)) {
        return std::nullopt;
    }
    char* text = jsc_value_to_string(value);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        return std::nullopt;
    }
    Call call{message["command"].get<std::string>()};
    if (auto arguments = message.find("args"); arguments != message.end() && arguments->is_object()) {
        call.arguments = std::move(*arguments);
    }
    return call;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* script_reply,
                    gpointer self) {
    auto& window = *static_cast<GtkAppWindow*>(self);
    GtkApp& app = window.app();
    auto call = read_call(value);
    const std::string command = call ? call->command : std::string();
    Reply reply(command, std::make_unique<ScriptReplyChannel>(script_reply, jsc_value_get_context(value)));
    // The page that calls is the one the view shows now; its origin must be the application's own.
    const char* uri = webkit_web_view_get_uri(window.view());
    const auto page = parse_url(uri != nullptr ? uri : "");
    if (!call || !page ||
        !is_call_allowed(app.context().grants, command, window.label(), *page, own_origin())) {
        reply.reject(command_not_allowed_text(command));
        return TRUE;
    }
    Invocation invocation{command, std::move(call->arguments), window.label(), std::move(reply)};
    if (!app.invoke_handler() || !app.invoke_handler()(app, invocation)) {
        invocation.reply.reject(command_not_found_text(command));
    }
    return TRUE;
}

}  // namespace

void install_invoke_bridge(GtkAppWindow& window) {
    WebKitUserContentManager* manager = window.content_manager();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_message), &window);
}

}  // namespace quorvex::framework
