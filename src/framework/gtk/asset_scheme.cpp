/*
 * Serves the embedded front end to WebKit over the asset scheme. register_asset_protocol attaches
 * serve to the scheme on one web context and passes the AppContext's address as user data, so that
 * context has to outlive the web context. serve takes each request's URI and path, using an empty
 * text where WebKit gives none, and gets an answer from answer_asset_request using the context's
 * asset table and content security policy. respond turns that answer into a WebKit response
 * carrying the status, reason, content type and a Content-Security-Policy header.
 */
#include <libsoup/soup.h>

#include <string>

#include "framework/asset_protocol.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace quorvex::framework {

namespace {

void respond(WebKitURISchemeRequest* request, AssetAnswer answer) {
    // The body moves to the heap and the GBytes owns it, its free function deleting the string, so
    // the stream reads the bytes without a copy for as long as WebKit holds them.
    auto* owned = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // Reason and content type are string views, copied into strings only to get null-terminated
    // texts for the C calls.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          std::string(answer.reason).c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(answer.content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Each object created here gives up its local reference once the response has been handed to
    // the request.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const AppContext*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    respond(request, answer_asset_request(uri != nullptr ? uri : "", path != nullptr ? path : "",
                                          context->assets, context->config.content_security_policy));
}

}  // namespace

void register_asset_protocol(WebKitWebContext* web_context, const AppContext& context) {
    // The const_cast only fits the gpointer user data; serve reads it back as const. No destroy
    // notify is given, so WebKit never frees the context.
    webkit_web_context_register_uri_scheme(web_context, std::string(asset_scheme).c_str(), serve,
                                           const_cast<AppContext*>(&context), nullptr);
}

}  // namespace quorvex::framework
