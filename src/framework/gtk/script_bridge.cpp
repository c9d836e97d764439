#include <memory>
#include <string>

#include "framework/gtk/gtk_app.hpp"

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

// Settles one pending page call. The core calls it on the main loop, where the reply may be used.
class ScriptAnswerChannel final : public AnswerChannel {
public:
    ScriptAnswerChannel(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ScriptAnswerChannel(const ScriptAnswerChannel&) = delete;
    ScriptAnswerChannel& operator=(const ScriptAnswerChannel&) = delete;
    ~ScriptAnswerChannel() override {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }

    void send(std::string answer) override {
        GBytes* bytes = g_bytes_new(answer.data(), answer.size());
        JSCValue* value = jsc_value_new_string_from_bytes(m_context, bytes);
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
        g_bytes_unref(bytes);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* script_reply,
                    gpointer self) {
    auto& window = *static_cast<GtkAppWindow*>(self);
    std::string text;
    // Anything but a string is no call; it is refused like an unreadable one.
    if (jsc_value_is_string(value)) {
        char* characters = jsc_value_to_string(value);
        text = characters;
        g_free(characters);
    }
    const char* uri = webkit_web_view_get_uri(window.view());
    window.app().page_call(window, uri != nullptr ? uri : "", text,
                           std::make_unique<ScriptAnswerChannel>(script_reply, jsc_value_get_context(value)));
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
