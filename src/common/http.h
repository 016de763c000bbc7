// HTTP(S) client over libcurl, one exchange at a time per call.
//
//     http::Options opt;
//     opt.timeout = std::chrono::seconds(15);
//     opt.user_agent = "Quorvex/2.2.4";
//     auto client = http::Client::build(opt);            // error: the reason it cannot be built
//     http::Request req{.url = "https://example.test/x"};
//     std::string body;
//     http::Outcome out = client->send(req, {
//         .on_head = [](const http::Head& h) -> Result<void> {
//             if (http::is_error_status(h.status)) return err(http::status_error_text(h.status));
//             return {};
//         },
//         .on_body = [&](std::string_view chunk) -> Result<void> { body += chunk; return {}; },
//     });
//     if (!out.head) ... the request failed before an answer: out.error
//     else if (!out.ok()) ... the answer's body failed, or a handler stopped it: out.error
//
// Every client: HTTP/1.1, redirects followed (at most `max_redirects`) only to the allowed
// protocols, no content decoding (bodies arrive as sent), proxies from the environment
// (http_proxy, https_proxy, no_proxy), the system's certificate trust or SSL_CERT_FILE /
// SSL_CERT_DIR when set. A Client may be used from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net_address.h"
#include "common/result.h"

struct sockaddr;

namespace quorvex::http {

// Standard reason phrase of a status code, "<unknown status code>" for others.
std::string_view reason_phrase(long code);
// "HTTP 404 Not Found".
std::string status_error_text(long code);
inline bool is_error_status(long code) { return code >= 400 && code <= 599; }

// Initialises libcurl once for the process; Client::build calls it. Code that uses libcurl
// directly calls it before its first handle.
void global_init();

struct Options {
    std::chrono::milliseconds timeout{0};  // whole exchange; 0 = no limit
    std::chrono::milliseconds connect_timeout{0};  // 0 = libcurl's default
    std::string user_agent{};
    bool https_only = false;  // else "http,https" for the request and its redirects
    bool follow_redirects = true;
    long max_redirects = 10;
    // Asked before every connection the client opens (each address of a name, each
    // redirect's host); false refuses that address and the next one is tried. A client
    // with a check never uses a proxy, as the check would only see the proxy's address.
    std::function<bool(const sockaddr& address)> allow_peer{};
};

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers{};  // sent as given, after the client's own
    std::optional<std::string> body{};  // sent with Content-Length when present
    // A body the caller holds (used when `body` is absent); must outlive send().
    std::optional<std::string_view> body_view{};
    // Never send "Expect: 100-continue", whatever the body's size.
    bool no_expect = false;
    // Basic authentication.
    std::optional<std::string> username{};
    std::optional<std::string> password{};
};

// Status line and headers of the final answer (after redirects and 1xx answers).
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // as the server announced it
    std::vector<Header> headers;  // names as sent; values without surrounding white space
    net::Endpoint peer;           // the address it came from (empty when unknown)
    // The first header of that name (ASCII case-insensitive), or nullptr.
    const std::string* find(std::string_view name) const;
};

struct Handlers {
    // Called once, before any body byte; an error stops the exchange with that text.
    std::function<Result<void>(const Head&)> on_head{};
    // Called per chunk of the body as it arrives; an error stops the exchange.
    std::function<Result<void>(std::string_view)> on_body{};
};

struct Outcome {
    std::optional<Head> head;  // absent: no answer arrived
    std::string error;         // empty: the exchange completed
    bool stopped = false;      // a handler stopped it; `error` is the handler's text
    bool refused_protocol = false;  // the address or a redirect named a protocol not allowed
    bool refused_peer = false;      // no connection was made: allow_peer refused the addresses
    net::Endpoint refused_peer_address;  // the last of them
    bool ok() const { return error.empty() && head.has_value(); }
};

class Client {
public:
    static Result<Client> build(const Options& options);

    Outcome send(const Request& request, const Handlers& handlers) const;

    // The usual GET shape: a status from 400 to 599 fails the request ("HTTP 404 Not
    // Found"); the body is collected, at most `limit` bytes when given (refused before any
    // body byte when the announced length is larger, and stopped as soon as more arrived).
    struct Download {
        enum class Failure { none, request, body, too_large, refused_peer };
        Failure failure = Failure::none;
        std::string error;  // the transport's or the status text (empty for too_large)
        net::Endpoint refused;  // refused_peer: the last address allow_peer refused
        Head head;
        std::string body;
        bool ok() const { return failure == Failure::none; }
    };
    Download download(const Request& request, std::optional<std::uint64_t> limit) const;

private:
    struct Prototype;
    explicit Client(std::shared_ptr<const Prototype> p) : proto_(std::move(p)) {}
    std::shared_ptr<const Prototype> proto_;
};

}  // namespace quorvex::http
