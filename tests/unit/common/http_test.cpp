/*
 * Runs the HTTP client against a small loopback server and checks both ends of an exchange: what
 * the client reports and what the server received. A test gives LoopbackServer a handler, which
 * gets the request text and a send function, then builds a client through make_client and inspects
 * the failure, error, head and body that come back. The timing tests pair a client bound with a
 * longer sleep in the server, so a prompt refusal can be told from a connection that merely ended.
 * The TLS test starts an outside process instead and needs openssl and python3 on the machine.
 */
#include "common/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/loopback_server.h"
#include "test_folders.h"

namespace {

using namespace std::chrono_literals;
using quorvex::http::Client;
using quorvex::http::Request;
using quorvex::test::http_answer;
using quorvex::test::LoopbackServer;
using Failure = Client::Download::Failure;

// A zero timeout counts as "not set" and becomes 10 s, so a hung exchange cannot block the test
// run; a test therefore cannot ask for a zero timeout through this helper. The build check is an
// EXPECT because the fatal ASSERT macros only work in functions returning void.
Client make_client(quorvex::http::Options o = {}) {
    if (o.timeout.count() == 0) o.timeout = 10s;
    auto c = Client::build(o);
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c).value();
}

// Compares without regard to case by lowering the head, so lower_name must already be in lower
// case. The leading line break and the trailing colon keep a match from starting inside a header
// value or a longer name, and they also leave out the request line.
bool has_header(const std::string& head, const std::string& lower_name) {
    std::string lower;
    for (char c : head) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.find("\r\n" + lower_name + ":") != std::string::npos;
}

TEST(HttpReasonPhrase, StandardPhrasesAndUnknownCodes) {
    struct Case {
        long code;
        const char* phrase;
    } cases[] = {
        {200, "OK"}, {204, "No Content"}, {301, "Moved Permanently"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {418, "I'm a teapot"},
        {429, "Too Many Requests"}, {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
        {503, "Service Unavailable"}, {511, "Network Authentication Required"},
        {0, "<unknown status code>"}, {299, "<unknown status code>"}, {599, "<unknown status code>"},
        {1000, "<unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvex::http::reason_phrase(c.code), c.phrase) << c.code;
    EXPECT_EQ(quorvex::http::status_error_text(404), "HTTP 404 Not Found");
    EXPECT_EQ(quorvex::http::status_error_text(599), "HTTP 599 <unknown status code>");
    // Error statuses run from 400 to 599 inclusive; the four checks sit on both sides of each end.
    // A code without a phrase, such as 599, still counts as an error.
    EXPECT_TRUE(quorvex::http::is_error_status(400));
    EXPECT_TRUE(quorvex::http::is_error_status(599));
    EXPECT_FALSE(quorvex::http::is_error_status(399));
    EXPECT_FALSE(quorvex::http::is_error_status(600));
}

TEST(HttpClient, SendsUserAgentAndTakesBodiesAsSent) {
    // gzip bytes with Content-Encoding: gzip must reach the caller undecoded.
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8\x01\x00\x00\x00", 21);
    LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) {
        send(http_answer(200, gz, "Content-Encoding: gzip\r\nX-Test:  padded value \r\n"));
    });
    auto d = make_client({.user_agent = "Quorvex/9.9.9"}).download({.url = server.url("/x")}, std::nullopt);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.body, gz);
    EXPECT_EQ(d.head.status, 200);
    // The announced length is that of the encoded bytes, 21 here. A client that decoded the body
    // would return a different size.
    EXPECT_EQ(d.head.content_length, gz.size());
    // The server sends "X-Test" with blanks on both sides of the value, so this covers lookup by
    // lower-case name and the trimming of the value.
    ASSERT_NE(d.head.find("x-test"), nullptr);
    EXPECT_EQ(*d.head.find("x-test"), "padded value");
    auto head = server.requests().at(0);
    EXPECT_EQ(head.rfind("GET /x HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Quorvex/9.9.9\r\n"), std::string::npos) << head;
    // Asking for compression would invite encoded answers, which this client hands on undecoded.
    EXPECT_FALSE(has_header(head, "accept-encoding")) << head;
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
    // /r/N redirects to /r/N-1; /r/0 answers.
    LoopbackServer server([&](const std::string& head, const LoopbackServer::Send& send) {
        // "GET /r/" is 7 characters long, so offset 7 is the first digit of N; atoi stops at the
        // blank before the protocol version.
        int n = std::atoi(head.c_str() + 7);
        if (n == 0) {
            send(http_answer(200, "arrived"));
        } else {
            // Odd steps answer 301 and even ones 302, so both kinds occur in one chain. The
            // Location is a bare path, which the client has to resolve against the URL it came
            // from.
            send(http_answer(n % 2 ? 301 : 302, "moved", "Location: /r/" + std::to_string(n - 1) + "\r\n"));
        }
    });
    auto client = make_client();
    // From /r/10 down to /r/0 there are ten redirects and eleven requests, exactly the permitted
    // maximum.
    auto ten = client.download({.url = server.url("/r/10")}, std::nullopt);
    ASSERT_TRUE(ten.ok()) << ten.error;
    EXPECT_EQ(ten.body, "arrived");

    // One step more: the answer of /r/1 would be the eleventh redirect, so /r/0 is never reached
    // and the download fails as a request error.
    auto eleven = client.download({.url = server.url("/r/11")}, std::nullopt);
    EXPECT_EQ(eleven.failure, Failure::request);
    EXPECT_NE(eleven.error.find("redirect"), std::string::npos) << eleven.error;
}

TEST(HttpClient, RefusesProtocolsOtherThanHttpEvenOnRedirect) {
    struct Case {
        std::string location;
        bool https_only;
    } cases[] = {{"file:///etc/passwd", false}, {"ftp://127.0.0.1/x", false}, {"dict://127.0.0.1/x", false},
                 {"/plain-http", true}};
    // Each case gets a fresh server, so the request list checked at the end holds only what this
    // case sent.
    for (const auto& c : cases) {
        LoopbackServer server([&](const std::string& head, const LoopbackServer::Send& send) {
            // This path answers with success, so a client that wrongly went there over plain http
            // would show up as a passed download.
            if (head.rfind("GET /plain-http", 0) == 0) {
                send(http_answer(200, "plain"));
            } else {
                send(http_answer(302, "", "Location: " + c.location + "\r\n"));
            }
        });
        auto client = make_client({.https_only = c.https_only});
        auto d = client.download({.url = server.url("/start")}, std::nullopt);
        // The first three cases fail at the redirect target, after /start was answered; the
        // https-only case already fails on the http URL of /start itself.
        EXPECT_EQ(d.failure, Failure::request) << c.location;
        EXPECT_NE(d.error.find("not supported"), std::string::npos) << d.error;
        EXPECT_TRUE(d.body.empty());
        // download folds this into Failure::request, while send reports it in a flag of its own,
        // so callers need not search the error text.
        auto sent = client.send({.url = server.url("/start")}, {});
        EXPECT_TRUE(sent.refused_protocol) << c.location;
        // An http URL is refused outright by an https-only client.
        if (c.https_only) {
            EXPECT_TRUE(server.requests().empty());
        }
    }
    auto direct = make_client().download({.url = "file:///etc/passwd"}, std::nullopt);
    EXPECT_EQ(direct.failure, Failure::request);
    EXPECT_TRUE(direct.body.empty());
    // Other failures are not taken for a refused protocol.
    EXPECT_FALSE(make_client().send({.url = "http://127.0.0.1:1/"}, {}).refused_protocol);
}

TEST(HttpClient, DownloadLimitOnAnnouncedAndChunkedBodies) {
    // The limit is inclusive: 1000 bytes pass and 1001 fail, whether the length is announced or
    // found out while reading.
    const std::size_t limit = 1000;
    struct Case {
        std::size_t size;
        bool chunked;
        Failure want;
    } cases[] = {
        {1000, false, Failure::none}, {1001, false, Failure::too_large},
        {1000, true, Failure::none},  {1001, true, Failure::too_large},
        {0, false, Failure::none},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) {
            std::string body(c.size, 'a');
            if (!c.chunked) {
                send(http_answer(200, body));
                return;
            }
            // Without a Content-Length the client cannot refuse up front and has to count the
            // bytes as they arrive.
            send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (std::size_t at = 0; at < body.size(); at += 100) {
                std::size_t n = std::min<std::size_t>(100, body.size() - at);
                char size[16];
                // Chunk sizes are hexadecimal: a full piece of 100 bytes is announced as "64". A
                // body of 1001 bytes goes out as ten such pieces and one of a single byte.
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                // A false result from send ends the handler instead of pushing the rest of the
                // body.
                if (!send(std::string(size) + body.substr(at, n) + "\r\n")) return;
            }
            send("0\r\n\r\n");
        });
        auto d = make_client().download({.url = server.url()}, limit);
        EXPECT_EQ(d.failure, c.want) << c.size << (c.chunked ? " chunked" : "") << ": " << d.error;
        if (c.want == Failure::none) {
            EXPECT_EQ(d.body.size(), c.size);
        }
    }
}

TEST(HttpClient, AnnouncedLengthAboveTheLimitStopsBeforeTheBody) {
    // The server announces a large body and then never sends it: the refusal must not wait.
    LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) {
        // 5000 is one above the limit of 4999 used below, so the header alone must decide.
        send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");
        std::this_thread::sleep_for(900ms);
    });
    auto start = std::chrono::steady_clock::now();
    auto d = make_client().download({.url = server.url()}, 4999);
    EXPECT_EQ(d.failure, Failure::too_large);
    // The bound lies below the server's 900 ms sleep. A client that waited for the body, or for
    // the connection to end, would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
}

TEST(HttpClient, ErrorStatusAndHandlerStops) {
    LoopbackServer server([&](const std::string& head, const LoopbackServer::Send& send) {
        if (head.rfind("GET /missing", 0) == 0) {
            send(http_answer(404, "nope"));
        } else {
            send(http_answer(200, std::string(10000, 'b')));
        }
    });
    auto client = make_client();
    auto missing = client.download({.url = server.url("/missing")}, std::nullopt);
    // A complete answer with an error status is still a failed download, and the status text
    // becomes the error.
    EXPECT_EQ(missing.failure, Failure::request);
    EXPECT_EQ(missing.error, "HTTP 404 Not Found");

    int chunks = 0;
    auto out = client.send({.url = server.url("/big")},
                           {.on_body = [&](std::string_view) -> quorvex::Result<void> {
                               // Returning an error from the handler stops the transfer. It must
                               // not be called again, even if more of the 10000 bytes arrive.
                               ++chunks;
                               return quorvex::err("enough");
                           }});
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.error, "enough");
    // The head came before the body, so it stays available after a stop.
    ASSERT_TRUE(out.head.has_value());
    EXPECT_EQ(out.head->status, 200);
    EXPECT_EQ(chunks, 1);
}

TEST(HttpClient, BodyMethodHeadersAndBasicAuth) {
    LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) { send(http_answer(201, "")); });
    Request req{.method = "PUT", .url = server.url("/up"), .headers = {{"X-Custom", "v1"}}, .body = std::string("payload")};
    req.username = "user";
    req.password = "secret";
    auto d = make_client().download(req, std::nullopt);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.head.status, 201);
    auto head = server.requests().at(0);
    EXPECT_EQ(head.rfind("PUT /up HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nX-Custom: v1\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 7\r\n"), std::string::npos);
    // An "Expect: 100-continue" header would make the client pause for an interim reply that this
    // handler does not send.
    EXPECT_FALSE(has_header(head, "expect")) << head;
    // The recorded request includes the body after the head, so its last 7 characters are the
    // payload.
    EXPECT_EQ(head.substr(head.size() - 7), "payload");

    // Methods outside the common set must pass through unchanged. This second exchange with the
    // same server is recorded at index 1.
    Request mk{.method = "MKCOL", .url = server.url("/dir/")};
    ASSERT_TRUE(make_client().download(mk, std::nullopt).ok());
    EXPECT_EQ(server.requests().at(1).rfind("MKCOL /dir/ HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpClient, RefusesLineBreaksInHeadersAndUserAgent) {
    // A line break in a value would start a new header line. The user agent is checked when the
    // client is built, request headers when the request is made.
    EXPECT_FALSE(Client::build({.user_agent = "a\r\nX-Evil: 1"}).ok());
    LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) { send(http_answer(200, "")); });
    auto d = make_client().download({.url = server.url(), .headers = {{"X-A", "v\r\nX-Evil: 1"}}}, std::nullopt);
    EXPECT_EQ(d.failure, Failure::request);
    // The refusal has to come before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, TotalTimeOutAgainstASilentServer) {
    LoopbackServer server([&](const std::string&, const LoopbackServer::Send&) { std::this_thread::sleep_for(800ms); });
    auto start = std::chrono::steady_clock::now();
    auto d = make_client({.timeout = 300ms}).download({.url = server.url()}, std::nullopt);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(d.failure, Failure::request);
    EXPECT_NE(d.error.find("timed out"), std::string::npos) << d.error;
    // The lower bound leaves 50 ms of slack under the 300 ms timeout. The upper one stays under
    // the server's 800 ms sleep, so the server ending the exchange cannot pass for a time-out.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 750ms);
}

// libcurl itself ignores SSL_CERT_FILE; the client hands it over as the CA file.
TEST(HttpClient, TrustsSslCertFile) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("qv-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    // The certificate signs itself, so it can serve as its own CA file. The URL uses an IP
    // address, hence the IP entry in subjectAltName for the host check.
    std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                      " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    std::string cmd = "/usr/bin/python3 " + std::string(QUORVEX_SOURCE_DIR) + "/tests/unit/support/tls_server.py " +
                      cert + " " + key + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int port = 0;
    // The script prints its port on standard output; the read blocks until it does, so no request
    // goes out before the port is known.
    ASSERT_EQ(std::fscanf(p, "%d", &port), 1);
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    ::unsetenv("SSL_CERT_FILE");
    // This attempt has to come first: the server ends after its first answer, and a refused
    // handshake gets none.
    auto untrusted = make_client().download({.url = url}, std::nullopt);
    EXPECT_EQ(untrusted.failure, Failure::request);
    EXPECT_FALSE(untrusted.error.empty());

    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // A new client is built after the variable is set, so no state from the refused attempt is
    // carried over.
    auto trusted = make_client().download({.url = url}, std::nullopt);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(trusted.ok()) << trusted.error;
    EXPECT_EQ(trusted.body, "tls ok");
    fs::remove_all(dir);
    pclose(p);  // the server ends after its first answer
}

}  // namespace
