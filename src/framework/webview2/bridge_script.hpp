#pragma once

// The page's only way to the commands on WebView2, injected into every document before its own scripts.
// Each call carries a number of its own; the native side answers with a JSON object of that number and
// a text whose first character says resolve ("r", a JSON value follows) or reject ("e", the plain text
// follows), so a rejection reaches the page as exactly that text. The script keeps its own references to
// the channel, so a page script cannot swap it out underneath, and only the top document gets the bridge:
// a frame's messages never reach the host's handler anyway.
namespace quorvex::framework::webview2 {

inline constexpr const wchar_t* bridge_script =
    LR"js((() => {
    const webview = window.chrome && window.chrome.webview;
    if (!webview || window !== window.top) {
        return;
    }
    const post = webview.postMessage.bind(webview);
    const pending = new Map();
    const take = Map.prototype.get.bind(pending);
    const forget = Map.prototype.delete.bind(pending);
    const remember = Map.prototype.set.bind(pending);
    const parse = JSON.parse;
    const write = JSON.stringify;
    let last = 0;
    webview.addEventListener("message", (event) => {
        const data = event.data;
        if (data === null || typeof data !== "object" || typeof data.id !== "number" ||
            typeof data.answer !== "string" || data.answer.length === 0) {
            return;
        }
        const call = take(data.id);
        if (call === undefined) {
            return;
        }
        forget(data.id);
        if (data.answer[0] === "r") {
            call.resolve(parse(data.answer.slice(1)));
        } else {
            call.reject(data.answer.slice(1));
        }
    });
    const invoke = (command, args) => new Promise((resolve, reject) => {
        last += 1;
        const id = last;
        const message = write({ id, command: String(command), args: args === undefined ? {} : args });
        remember(id, { resolve, reject });
        post(message);
    });
    Object.defineProperty(window, "__QUORVEX_INTERNALS__", {
        value: Object.freeze({ invoke }),
        writable: false,
        configurable: false,
        enumerable: false,
    });
})();
)js";

}  // namespace quorvex::framework::webview2
