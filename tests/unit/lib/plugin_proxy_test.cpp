/*
 * Runs a plugin proxy on the loopback interface and speaks raw HTTP to it through sockets. Small
 * one-connection servers stand behind it and record what reaches them, so the tests can check both
 * the client's answer and the forwarded request. The tests cover forwarding and tunnels, refusal
 * by policy, malformed requests, proxy credentials, and the rule that decides which addresses a
 * page may reach.
 */
#include "lib/plugin_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/loopback_server.h"

namespace quorvex::shell {
namespace {

int listen_loopback(std::uint16_t& port) {
    int p = 0;
    const int fd = test::listen_on_loopback(p);
    port = static_cast<std::uint16_t>(p);
    return fd;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : (::close(fd), -1);
}

// Returns only when the peer closes or an error occurs, so callers depend on the other side ending
// the connection.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, std::size_t(n));
    return out;
}

// A server that answers one request with what it received, then closes; counts connections.
struct EchoServer {
    std::uint16_t port = 0;
    int fd = -1;
    std::atomic<int> connections{0};
    // Filled before the reply is sent; the tests look at it after reading their answer to the end.
    std::string received;
    std::thread thread;
    EchoServer() {
        fd = listen_loopback(port);
        thread = std::thread([this] {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) return;
            ++connections;
            char buffer[4096];
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n > 0) received.assign(buffer, std::size_t(n));
            const std::string body = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            ::send(c, body.data(), body.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // The shutdown wakes a thread still waiting in accept when no client came, as in the refusal
    // tests. The descriptor is closed only after the join because the thread uses it.
    ~EchoServer() {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
};

std::string through(const PluginProxy& proxy, const std::string& request) {
    const int fd = connect_to(proxy.port());
    EXPECT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got = read_to_end(fd);
    ::close(fd);
    return got;
}

TEST(PluginProxyTest, ForwardsOnlyWhereThePolicyAllows) {
    // Declared before the proxy, so it outlives the policy that refers to it; changing it switches
    // a running proxy from allow to refuse.
    std::atomic<bool> open{true};
    auto proxy = PluginProxy::start({.allow = [&](const net::Endpoint&) { return open.load(); }});
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    {
        EchoServer server;
        const std::string port = std::to_string(server.port);
        // The absolute address must reach the server as path and query only, with the fragment
        // "#f" dropped.
        const std::string got = through(**proxy, "GET http://127.0.0.1:" + port + "/a/b?c=1#f HTTP/1.1\r\nHost: x\r\n"
                                                 "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
        // Origin form, no proxy headers, one request per connection.
        EXPECT_EQ(server.received, "GET /a/b?c=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    {
        EchoServer server;
        const std::string port = std::to_string(server.port);
        const int fd = connect_to((*proxy)->port());
        // The client sends "ping" without waiting for the answer to CONNECT, and those early bytes
        // must still go through the tunnel.
        const std::string connect = "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
        ::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
        ::send(fd, "ping", 4, MSG_NOSIGNAL);
        const std::string got = read_to_end(fd);
        ::close(fd);
        EXPECT_EQ(got.rfind("HTTP/1.1 200 Connection established\r\n\r\n", 0), 0u) << got;
        EXPECT_NE(got.find("\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << got;
        EXPECT_EQ(server.received.substr(0, 4), "ping");
    }
    open = false;
    for (const char* shape : {"GET http://127.0.0.1:%s/ HTTP/1.1\r\n\r\n", "CONNECT 127.0.0.1:%s HTTP/1.1\r\n\r\n",
                              "GET http://localhost:%s/ HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(shape);
        EchoServer server;
        char request[128];
        std::snprintf(request, sizeof request, shape, std::to_string(server.port).c_str());
        EXPECT_EQ(through(**proxy, request).substr(0, 22), "HTTP/1.1 403 Forbidden");
        // The refusal must come before any connection is made, not after one is opened and
        // dropped.
        EXPECT_EQ(server.connections.load(), 0);
    }
    // The policy still refuses everything here, so a 400 instead of a 403 shows that malformed
    // requests are turned away before it decides.
    for (const char* bad : {"GET /relative HTTP/1.1\r\n\r\n", "GET ftp://127.0.0.1/ HTTP/1.1\r\n\r\n",
                            "CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "nonsense\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(through(**proxy, bad).substr(0, 24), "HTTP/1.1 400 Bad Request");
    }
}

TEST(PluginProxyTest, OnlyAClientWithTheSecretIsServed) {
    auto proxy = PluginProxy::start({.allow = [](const net::Endpoint&) { return true; }, .user = "u", .password = "s3"});
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    EchoServer server;
    const std::string get = "GET http://127.0.0.1:" + std::to_string(server.port) + "/ HTTP/1.1\r\n";
    // No header, other credentials, and the right credentials under the header meant for the
    // server rather than the proxy.
    for (const char* wrong : {"", "Proxy-Authorization: Basic dTpzNA==\r\n", "Authorization: Basic dTpzMw==\r\n"}) {
        SCOPED_TRACE(wrong);
        const std::string got = through(**proxy, get + wrong + "\r\n");
        EXPECT_EQ(got.substr(0, 42), "HTTP/1.1 407 Proxy Authentication Required");
        EXPECT_NE(got.find("Proxy-Authenticate: Basic"), std::string::npos);
    }
    EXPECT_EQ(server.connections.load(), 0);
    // Extra spaces around the value are accepted, and the header is removed before the request
    // goes on.
    EXPECT_EQ(through(**proxy, get + "Proxy-Authorization:  Basic dTpzMw== \r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.received.find("Proxy-Authorization"), std::string::npos) << server.received;
}

TEST(PluginProxyTest, PublicOrThePagesOwnClass) {
    using C = net::AddressClass;
    EXPECT_TRUE(plugin_request_allowed({"8.8.8.8", 80}, std::nullopt));
    EXPECT_FALSE(plugin_request_allowed({"127.0.0.1", 80}, std::nullopt));
    EXPECT_FALSE(plugin_request_allowed({"100.64.0.1", 80}, C::Public));
    EXPECT_TRUE(plugin_request_allowed({"127.0.0.1", 80}, C::Loopback));
    EXPECT_FALSE(plugin_request_allowed({"192.168.0.1", 80}, C::Loopback));
}

}  // namespace
}  // namespace quorvex::shell
