#include "platform/gtk/result_scheme.h"

#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {
namespace {

gboolean purge_results(gpointer data) {
    if (auto results = static_cast<std::weak_ptr<ResultAddresses>*>(data)->lock()) results->purge();
    return G_SOURCE_REMOVE;
}

void delete_weak(gpointer data) { delete static_cast<std::weak_ptr<ResultAddresses>*>(data); }

void free_held(gpointer data) { delete static_cast<ResultAddresses::Held*>(data); }

// Only the app's own pages: a plugin's sandboxed frame fetches with the origin "null".
bool from_app_origin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return origin == nullptr || std::string_view(origin) == kAppOrigin;
}

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const char* mime, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Opened as a page (an SVG result), it could otherwise run script with the app's rights.
    soup_message_headers_append(headers, "Content-Security-Policy", "sandbox; default-src 'none'");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

std::shared_ptr<ResultAddresses> make_result_addresses() {
    auto results = std::make_shared<ResultAddresses>();
    std::weak_ptr<ResultAddresses> weak = results;
    // From any thread: GLib's default context takes sources from every thread.
    results->on_published([weak](ResultAddresses::Clock::duration lifetime) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(lifetime).count() + 100;
        g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(ms), &purge_results,
                           new std::weak_ptr<ResultAddresses>(weak), &delete_weak);
    });
    return results;
}

bool serve_result(GtkShell& shell, WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr || std::string_view(path).substr(0, kResultPathPrefix.size()) != kResultPathPrefix)
        return false;
    std::optional<ResultAddresses::Held> held;
    ViewEntry* e = shell.find_view(webkit_uri_scheme_request_get_web_view(request));
    auto* results = shell.services().find<ResultAddresses>();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (e != nullptr && results != nullptr && method != nullptr && std::strcmp(method, "GET") == 0 &&
        from_app_origin(request))
        held = results->take(e->label, path);
    if (!held) {
        static constexpr char kMissing[] = "Not Found";
        GBytes* body = g_bytes_new_static(kMissing, sizeof kMissing - 1);
        respond(request, 404, "Not Found", "text/plain", body);
        g_bytes_unref(body);
        return true;
    }
    auto* kept = new ResultAddresses::Held(std::move(*held));
    GBytes* body = g_bytes_new_with_free_func(kept->bytes.data(), kept->bytes.size(), &free_held, kept);
    respond(request, 200, "OK", kept->mime.c_str(), body);
    g_bytes_unref(body);
    return true;
}

}  // namespace quorvex::platform::gtk
