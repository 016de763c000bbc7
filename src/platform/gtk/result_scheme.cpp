/*
 * Serves bytes held in memory to the app's web views and takes bytes that pages POST back.
 * serve_result chooses by path: the send path goes to receive_sent, which starts a chain of
 * asynchronous reads and publishes the collected body under the sending window's label, while a
 * path under the result prefix takes its entry out of the store. Answers of both kinds, errors
 * included, leave through respond and so carry the same headers. Both stores get a listener that
 * sets a purge timer when something is published.
 */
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

// One-shot timer callback. The weak pointer lets a pending timer outlive the store, in which case
// it does nothing; returning G_SOURCE_REMOVE also makes GLib run delete_weak on the data.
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
    // A request without an Origin header passes too, since browsers leave it out of plain
    // same-origin GETs.
    return origin == nullptr || std::string_view(origin) == kAppOrigin;
}

// Borrows `body`: the stream takes its own reference, so the caller still drops the one it holds.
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

void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason, std::string text) {
    auto* kept = new std::string(std::move(text));
    // The pointer must come from `kept`, not `text`: a short string keeps its characters inside
    // the object. The lambda frees the string once the last reader of the bytes is done.
    GBytes* body = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    respond(request, status, reason, "text/plain", body);
    g_bytes_unref(body);
}

void purge_on_time(const std::shared_ptr<ResultAddresses>& store) {
    // The listener is handed to the store itself, so capturing the shared pointer would let the
    // store keep itself alive.
    std::weak_ptr<ResultAddresses> weak = store;
    // From any thread: GLib's default context takes sources from every thread.
    store->on_published([weak](ResultAddresses::Clock::duration lifetime) {
        // Rounded up and 100 ms late, so that the entry has expired when the purge runs: a
        // lifetime of 2.3 ms gives 3 + 100 = 103.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(lifetime).count() + 100;
        g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(ms), &purge_results,
                           new std::weak_ptr<ResultAddresses>(weak), &delete_weak);
    });
}

// One POST body on its way in, read off the main loop in pieces so that a large image
// neither blocks the windows nor is taken past the limit.
struct Receiving {
    WebKitURISchemeRequest* request;
    GInputStream* body;
    // Weak, so a slow upload does not keep the store alive; piece_read answers 404 if it has gone.
    std::weak_ptr<SentBytes> store;
    // Copied at the start, so later pieces need no ViewEntry, whose window may close meanwhile.
    std::string window;
    std::vector<std::uint8_t> bytes;

    ~Receiving() {
        g_object_unref(body);
        g_object_unref(request);
    }
};

constexpr gsize kReadPiece = 4 << 20;

void read_piece(Receiving* r);

// Owns `r` again for the length of this call: each path either answers the request and frees it,
// or releases it to the next read.
void piece_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Receiving> r(static_cast<Receiving*>(data));
    GError* error = nullptr;
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // Null means a failed read; the end of the body comes as an empty piece instead.
    if (piece == nullptr) {
        respond_text(r->request, 400, "Bad Request", error != nullptr ? error->message : "unreadable body");
        if (error != nullptr) g_error_free(error);
        return;
    }
    gsize size = 0;
    const auto* at = static_cast<const std::uint8_t*>(g_bytes_get_data(piece, &size));
    // Checked before the insert, so the vector never holds more than kMaxSentBytes; a body of
    // exactly that size is accepted.
    if (size > 0 && r->bytes.size() + size > kMaxSentBytes) {
        g_bytes_unref(piece);
        respond_text(r->request, 413, "Payload Too Large", "too large");
        return;
    }
    r->bytes.insert(r->bytes.end(), at, at + size);
    g_bytes_unref(piece);
    if (size > 0) {
        read_piece(r.release());
        return;
    }
    // An empty piece ended the body. A POST with no bytes also gets here and publishes an empty
    // vector.
    auto store = r->store.lock();
    if (!store) {
        respond_text(r->request, 404, "Not Found", "Not Found");
        return;
    }
    auto address = store->publish(r->window, std::move(r->bytes), "application/octet-stream");
    if (!address) {
        respond_text(r->request, 500, "Internal Server Error", address.error());
        return;
    }
    respond_text(r->request, 200, "OK", std::move(*address));
}

// Takes over `r` until piece_read runs. One read is outstanding at a time, so the pieces are
// appended in order.
void read_piece(Receiving* r) {
    g_input_stream_read_bytes_async(r->body, kReadPiece, G_PRIORITY_DEFAULT, nullptr, &piece_read, r);
}

// The size the sender declared, when it is one the store may take.
std::size_t declared_size(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const goffset length = headers != nullptr ? soup_message_headers_get_content_length(headers) : 0;
    // Only a hint for reserve: 0 means no reservation, and piece_read enforces the limit on what
    // really arrives. The sign is tested before the cast, which would turn a negative length into
    // a huge one.
    return length > 0 && static_cast<std::uint64_t>(length) <= kMaxSentBytes ? static_cast<std::size_t>(length) : 0;
}

void receive_sent(GtkShell& shell, WebKitURISchemeRequest* request) {
    ViewEntry* e = shell.find_view(webkit_uri_scheme_request_get_web_view(request));
    auto* services = &shell.services();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::shared_ptr<SentBytes> store = services->find_shared<SentBytes>();
    if (e == nullptr || !store || method == nullptr || std::strcmp(method, "POST") != 0 || !from_app_origin(request) ||
        body == nullptr) {
        // The body getter returned an owned reference, and no Receiving exists yet to drop it.
        if (body != nullptr) g_object_unref(body);
        respond_text(request, 404, "Not Found", "Not Found");
        return;
    }
    auto* r = new Receiving{request, body, store, e->label, {}};
    // The answer comes after this handler has returned, so the request needs a reference of its
    // own; ~Receiving gives it back.
    g_object_ref(request);
    r->bytes.reserve(declared_size(request));
    read_piece(r);
}

}  // namespace

std::shared_ptr<ResultAddresses> make_result_addresses() {
    auto results = std::make_shared<ResultAddresses>();
    purge_on_time(results);
    return results;
}

std::shared_ptr<SentBytes> make_sent_bytes() {
    auto sent = std::make_shared<SentBytes>();
    purge_on_time(sent);
    return sent;
}

bool serve_result(GtkShell& shell, WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::string_view(path) == kSendPath) {
        // Returning true means the request was taken on; its answer may follow later from
        // piece_read.
        receive_sent(shell, request);
        return true;
    }
    // substr stops at the end of a shorter path, which then compares unequal.
    if (path == nullptr || std::string_view(path).substr(0, kResultPathPrefix.size()) != kResultPathPrefix)
        return false;
    std::optional<ResultAddresses::Held> held;
    ViewEntry* e = shell.find_view(webkit_uri_scheme_request_get_web_view(request));
    auto* results = shell.services().find<ResultAddresses>();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // take comes last in the chain, so a request refused by an earlier check does not use up the
    // entry.
    if (e != nullptr && results != nullptr && method != nullptr && std::strcmp(method, "GET") == 0 &&
        from_app_origin(request))
        held = results->take(e->label, path);
    if (!held) {
        static constexpr char kMissing[] = "Not Found";
        // The size leaves out the terminating zero: 10 - 1 = 9 bytes.
        GBytes* body = g_bytes_new_static(kMissing, sizeof kMissing - 1);
        respond(request, 404, "Not Found", "text/plain", body);
        g_bytes_unref(body);
        return true;
    }
    auto* kept = new ResultAddresses::Held(std::move(*held));
    // `body` now owns `kept`, including the mime string that respond reads, so it is released only
    // after that call.
    GBytes* body = g_bytes_new_with_free_func(kept->bytes.data(), kept->bytes.size(), &free_held, kept);
    respond(request, 200, "OK", kept->mime.c_str(), body);
    g_bytes_unref(body);
    return true;
}

}  // namespace quorvex::platform::gtk
