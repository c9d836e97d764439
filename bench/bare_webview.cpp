// The yardstick of the window benchmarks: a bare WebKitGTK program that shows the same fixture page
// from the same kind of custom scheme (the same embedded, Brotli-compressed table), with nothing of
// the launcher around it. It prints "painted" when the page reports its first frame.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "framework/assets.hpp"

namespace quorvex {
// Declared here without a header; the linked program supplies the embedded table that serve looks
// every request path up in.
framework::AssetTable embedded_front_end();
}

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    const quorvex::framework::Asset* asset = quorvex::framework::find_asset(
        quorvex::embedded_front_end(), webkit_uri_scheme_request_get_path(request));
    // The body goes on the heap because the memory stream is given no free function and reads the
    // string's bytes in place, so the string must outlive this call.
    auto* owned = new std::string("Not Found");
    if (asset != nullptr) {
        if (auto bytes = quorvex::framework::decode_asset(*asset)) *owned = std::move(*bytes);
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()), nullptr);
    // Ties the string's lifetime to the stream: the lambda deletes it once the stream's last
    // reference is gone, after WebKit has read the body.
    g_object_set_data_full(G_OBJECT(stream), "bytes", owned,
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
    webkit_uri_scheme_response_set_content_type(
        response, asset != nullptr ? std::string(quorvex::framework::content_type_for(asset->path)).c_str()
                                   : "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These calls drop only this function's references; the stream stays alive while the response
    // still holds it.
    g_object_unref(response);
    g_object_unref(stream);
}

// Runs for each message posted to the quorvexTest handler, whatever its content. The flush pushes
// the word out at once even when stdout is a pipe and therefore fully buffered.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("painted");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "bare");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Registering the handler gives page script window.webkit.messageHandlers.quorvexTest; the
    // signal detail on the next line must use the same name.
    webkit_user_content_manager_register_script_message_handler(content, "quorvexTest");
    g_signal_connect(content, "script-message-received::quorvexTest", G_CALLBACK(on_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 820);
    // The context and the content manager are passed at construction because a web view takes both
    // only then.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // serve receives this URI's path, which it uses as the key into the asset table.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
    gtk_main();
}
