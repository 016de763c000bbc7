/*
 * Runs HTTP exchanges over libcurl and passes the answer to the caller's handlers as it arrives.
 * build() tries the options on a throwaway handle; send() then makes a handle of its own for each
 * request and only reads the shared prototype. During the transfer the callbacks work on one
 * Exchange: header lines gather in a pending head, which is delivered once, ahead of the body, and
 * a handler's error stops the transfer and comes back in the Outcome. download() builds on send(),
 * collecting the body under a limit and sorting failures into kinds.
 */
#include "common/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvex::http {

// The views point at string literals, so they stay valid. A code not listed, such as 599, gets the
// default text.
std::string_view reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// 404 gives "HTTP 404 Not Found".
std::string status_error_text(long code) {
    std::string s = "HTTP " + std::to_string(code) + " ";
    s += reason_phrase(code);
    return s;
}

// libcurl's global set-up has to be finished before threads use handles; call_once makes
// concurrent first callers wait for it. build() calls this ahead of its first handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Folds A to Z only, whatever the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// The right end also loses CR and LF, since libcurl passes header lines with their line ending.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// True for a NUL as well: these texts reach libcurl through c_str(), which would cut them there. A
// line break would end the header early and begin another.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// Digits only: "+5" or "5, 5" gives nothing.
std::optional<std::uint64_t> parse_length(std::string_view v) {
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        // Leaves room for any next digit: above 1844674407370955160, times ten plus nine would
        // overflow. The six highest 64-bit values are refused as well.
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Owns one handle; `h` is null when libcurl could not make it, so users test it first.
struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so it must not be
        // overwritten. libcurl does not copy the list, which has to outlive the transfer.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
    const Handlers* handlers = nullptr;
    bool follow = true;
    // Head of the response being read now; each status line starts it over.
    Head pending;
    bool has_location = false;
    bool head_done = false;
    std::optional<Head> head;
    std::string stop_text;
    bool stopped = false;
    // Views the request's body without owning it.
    std::string_view upload;
    std::size_t upload_pos = 0;
    CURL* curl = nullptr;
    const std::function<bool(const sockaddr&)>* allow_peer = nullptr;
    std::optional<net::Endpoint> refused;  // the last address allow_peer refused

    // Hands the final head to the caller once; false when the handler stops the exchange.
    bool deliver_head() {
        // Reached from the blank line after the headers, from body bytes or after the transfer;
        // later calls only repeat the verdict.
        if (head_done) return !stopped;
        head_done = true;
        // Stored before the handler runs, so the caller gets the head even when its handler
        // refuses it.
        head = pending;
        char* ip = nullptr;
        long port = 0;
        if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
            curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK)
            head->peer = net::Endpoint{ip, static_cast<std::uint16_t>(port)};
        if (handlers->on_head) {
            Result<void> r = handlers->on_head(*head);
            if (!r.ok()) {
                stopped = true;
                stop_text = r.error();
                return false;
            }
        }
        return true;
    }
};

// libcurl calls this with one whole header line at a time, for interim responses and redirects as
// well as the final answer. Returning anything but `n` aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (ex->head_done) return n;  // trailers
    // A status line drops what an earlier response left, so a redirect's headers do not mix with
    // the final ones. In "HTTP/1.1 404 Not Found" the space is at 8 and the digits at 9 to 11; a
    // non-digit among them gives 0.
    if (line.rfind("HTTP/", 0) == 0) {
        ex->pending = Head{};
        ex->has_location = false;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos && sp + 4 <= line.size()) {
            long code = 0;
            for (std::size_t i = sp + 1; i < sp + 4; ++i) {
                char c = line[i];
                if (c < '0' || c > '9') { code = 0; break; }
                code = code * 10 + (c - '0');
            }
            ex->pending.status = code;
        }
        return n;
    }
    std::string_view t = trim_ows(line);
    // A blank line ends a head. Interim responses and redirects to be followed are passed over
    // because another head comes; a 304 without Location is final.
    if (t.empty()) {
        long s = ex->pending.status;
        bool interim = s >= 100 && s < 200;
        bool redirected = ex->follow && s >= 300 && s < 400 && ex->has_location;
        if (interim || redirected) return n;
        return ex->deliver_head() ? n : 0;
    }
    // A line starting with white space continues the previous value, joined by one space.
    if ((line[0] == ' ' || line[0] == '\t') && !ex->pending.headers.empty()) {
        auto& v = ex->pending.headers.back().second;
        v += ' ';
        v += t;
        return n;
    }
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trim_ows(t.substr(0, colon)));
    std::string value(trim_ows(t.substr(colon + 1)));
    // A length that does not parse leaves the field empty, as if none had been announced.
    if (ascii_iequal(name, "Content-Length")) ex->pending.content_length = parse_length(value);
    if (ascii_iequal(name, "Location") && !value.empty()) ex->has_location = true;
    ex->pending.headers.emplace_back(std::move(name), std::move(value));
    return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    // Puts the head before the first body bytes, and refuses the bytes if the head was refused.
    if (!ex->deliver_head()) return 0;
    if (n == 0 || !ex->handlers->on_body) return n;
    Result<void> r = ex->handlers->on_body(std::string_view(data, n));
    if (!r.ok()) {
        ex->stopped = true;
        ex->stop_text = r.error();
        return 0;
    }
    return n;
}

// Copies the next part of the body; 0 tells libcurl the upload is complete. Ten bytes with room
// for four go out as 4, 4, 2, then 0.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t room = size * count;
    std::size_t left = ex->upload.size() - ex->upload_pos;
    std::size_t n = left < room ? left : room;
    std::memcpy(buffer, ex->upload.data() + ex->upload_pos, n);
    ex->upload_pos += n;
    return n;
}

// Runs for each address libcurl is about to connect to, after name lookup and for new connections
// on redirects, so allow_peer judges the real address and not the host name.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* ex = static_cast<Exchange*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && ex->allow_peer != nullptr && !(*ex->allow_peer)(address->addr)) {
        // An address that cannot be converted is recorded as an empty endpoint, so the refusal
        // still shows. libcurl then tries the next address, if it has one.
        ex->refused = net::endpoint_of(address->addr).value_or(net::Endpoint{});
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl rewinds through this when it must send the body again, for instance after a redirect. An
// offset equal to the size is valid and leaves nothing to send.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* ex = static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || std::size_t(offset) > ex->upload.size()) return CURL_SEEKFUNC_FAIL;
    ex->upload_pos = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
}

}  // namespace

// The first match wins; the pointer leads into `headers` and holds until that list changes.
const std::string* Head::find(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequal(h.first, name)) return &h.second;
    return nullptr;
}

struct Client::Prototype {
    Options options;
    std::string ca_file;  // SSL_CERT_FILE, read when the client was built
    std::string ca_dir;   // SSL_CERT_DIR

    // Applies the client's own options to a fresh handle.
    Result<void> configure(CURL* h) const {
        auto set = [](CURLcode c) { return c == CURLE_OK; };
        const char* protocols = options.https_only ? "https" : "http,https";
        // The protocol limit covers redirects too, so https_only also stops a redirect to http.
        // NOSIGNAL keeps time-outs from using signals, which do not suit threads.
        // SUPPRESS_CONNECT_HEADERS hides a proxy's answer to CONNECT, which on_header would take
        // for the final head.
        bool ok = set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) &&
                  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols)) &&
                  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols)) &&
                  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1))) &&
                  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L)) &&
                  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects)) &&
                  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options.timeout.count()))) &&
                  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        if (!ok) return err("libcurl refused the client's options");
        // 0 keeps libcurl's default connect time-out, whereas 0 for the whole transfer above means
        // no limit.
        if (options.connect_timeout.count() > 0 &&
            !set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()))))
            return err("libcurl refused the connect time-out");
        if (!options.user_agent.empty() &&
            !set(curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str())))
            return err("libcurl refused the User-Agent");
        if (!ca_file.empty() && !set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str())))
            return err("libcurl refused the certificate file " + ca_file);
        if (!ca_dir.empty() && !set(curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir.c_str())))
            return err("libcurl refused the certificate folder " + ca_dir);
        return {};
    }
};

Result<Client> Client::build(const Options& options) {
    global_init();
    if (has_line_break(options.user_agent)) return err("the User-Agent contains a line break");
    if (options.timeout.count() < 0 || options.connect_timeout.count() < 0) return err("negative time-out");
    if (options.max_redirects < 0) return err("negative redirect limit");
    auto proto = std::make_shared<Prototype>();
    proto->options = options;
    proto->ca_file = env_or_empty("SSL_CERT_FILE");
    proto->ca_dir = env_or_empty("SSL_CERT_DIR");
    CurlHandle probe;
    if (!probe.h) return err("libcurl could not create a handle");
    // Options that libcurl refuses fail here rather than at the first request.
    QV_TRY(proto->configure(probe.h));
    return Client(std::move(proto));
}

Outcome Client::send(const Request& request, const Handlers& handlers) const {
    Outcome out;
    auto fail = [&](std::string text) {
        out.error = std::move(text);
        return out;
    };
    // A handle for each call carries no state over, and no connection is reused between requests.
    CurlHandle c;
    if (!c.h) return fail("libcurl could not create a handle");
    if (Result<void> r = proto_->configure(c.h); !r.ok()) return fail(r.error());

    if (has_line_break(request.method) || request.method.empty()) return fail("invalid request method");
    HeaderList headers;
    // libcurl waits up to a second for "100 Continue" before sending an upload; small
    // bodies go at once.
    bool caller_expect = false;
    for (const auto& h : request.headers) caller_expect = caller_expect || ascii_iequal(h.first, "Expect");
    std::optional<std::string_view> body;
    // `body` wins over `body_view`. One that is present but empty still counts as an upload, of
    // length 0.
    if (request.body)
        body = std::string_view(*request.body);
    else if (request.body_view)
        body = request.body_view;
    // A name with nothing after the colon makes libcurl leave out its own header. A 300 KiB body
    // drops Expect; one of 2 MiB keeps it unless no_expect is set.
    if (body && (request.no_expect || body->size() < (std::size_t(1) << 20)) && !caller_expect &&
        !headers.append("Expect:"))
        return fail("out of memory for request headers");
    for (const auto& [name, value] : request.headers) {
        // A colon inside the name would move the point where the value begins.
        if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos || has_line_break(value))
            return fail("invalid request header " + name);
        // "Name;" is libcurl's spelling of a header with an empty value.
        if (!headers.append(value.empty() ? name + ";" : name + ": " + value))
            return fail("out of memory for request headers");
    }

    Exchange ex;
    ex.handlers = &handlers;
    ex.follow = proto_->options.follow_redirects;
    ex.curl = c.h;
    if (proto_->options.allow_peer) {
        ex.allow_peer = &proto_->options.allow_peer;
        // The empty string also overrides proxy environment variables. Through a proxy, allow_peer
        // would see the proxy's address instead of the server's.
        curl_easy_setopt(c.h, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(c.h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c.h, CURLOPT_OPENSOCKETDATA, &ex);
    // Has to live until the transfer ends. If it stays empty, the general text for the result code
    // is used.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';

    curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c.h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &ex);
    if (headers.list) curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, headers.list);
    // Either one is enough; the other is sent empty.
    if (request.username || request.password) {
        curl_easy_setopt(c.h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(c.h, CURLOPT_USERNAME, request.username ? request.username->c_str() : "");
        curl_easy_setopt(c.h, CURLOPT_PASSWORD, request.password ? request.password->c_str() : "");
    }
    if (body) {
        ex.upload = *body;
        // UPLOAD by itself means PUT; for other methods only the name is replaced below. The known
        // size lets libcurl send Content-Length instead of chunks.
        curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c.h, CURLOPT_READDATA, &ex);
        curl_easy_setopt(c.h, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(c.h, CURLOPT_SEEKDATA, &ex);
        curl_easy_setopt(c.h, CURLOPT_INFILESIZE_LARGE, curl_off_t(body->size()));
        if (request.method != "PUT") curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        // With only the method name changed, libcurl would wait for a body that an answer to HEAD
        // does not have.
        curl_easy_setopt(c.h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c.h);
    if (rc == CURLE_OK && !ex.head_done) ex.deliver_head();  // an answer without a body
    out.head = ex.head;
    // Tested before `rc`, because a handler's stop reaches libcurl as a write error.
    if (ex.stopped) {
        out.stopped = true;
        out.error = ex.stop_text.empty() ? std::string("stopped") : ex.stop_text;
    } else if (rc != CURLE_OK) {
        out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        out.refused_protocol = rc == CURLE_UNSUPPORTED_PROTOCOL;
        // Both conditions count: a refused first address is no refusal of the request if a later
        // one connected and the transfer then failed.
        out.refused_peer = ex.refused.has_value() && rc == CURLE_COULDNT_CONNECT;
        if (out.refused_peer) out.refused_peer_address = *ex.refused;
    }
    return out;
}

Client::Download Client::download(const Request& request, std::optional<std::uint64_t> limit) const {
    Download d;
    // The handlers set these flags to tell, after send() returns, why they stopped it.
    bool status_failed = false;
    bool too_large = false;
    Outcome out = send(request, Handlers{
        .on_head = [&](const Head& h) -> Result<void> {
            if (is_error_status(h.status)) {
                status_failed = true;
                return err(status_error_text(h.status));
            }
            if (limit && h.content_length && *h.content_length > *limit) {
                too_large = true;
                return err("announced length above the limit");
            }
            // Reserves at most 64 MiB, so a huge announced length takes no memory before its bytes
            // arrive; longer bodies grow as they come.
            if (h.content_length && (!limit || *h.content_length <= *limit) && *h.content_length <= (64u << 20))
                d.body.reserve(std::size_t(*h.content_length));
            return {};
        },
        .on_body = [&](std::string_view chunk) -> Result<void> {
            // The announced length may be absent or wrong, so arriving bytes are counted too: with
            // a limit of 100 and 90 held, a chunk of 20 is refused before it is appended.
            if (limit && d.body.size() + chunk.size() > *limit) {
                too_large = true;
                return err("body above the limit");
            }
            d.body.append(chunk);
            return {};
        },
    });
    if (out.head) d.head = *out.head;
    // Size comes first because its refusal is also an error in `out`. A failure after an accepted
    // head counts as a body failure and keeps the part received.
    if (too_large) {
        d.failure = Download::Failure::too_large;
        d.body.clear();
    } else if (out.refused_peer) {
        d.failure = Download::Failure::refused_peer;
        d.error = out.error;
        d.refused = out.refused_peer_address;
    } else if (!out.head || status_failed) {
        d.failure = Download::Failure::request;
        d.error = out.error;
    } else if (!out.ok()) {
        d.failure = Download::Failure::body;
        d.error = out.error;
    }
    return d;
}

}  // namespace quorvex::http
