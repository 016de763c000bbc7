/*
 * Runs a forwarding HTTP proxy on loopback and hands the window layer a lane that starts it on
 * first use. A detached thread accepts connections and gives each one a worker, which reads the
 * request head, checks the credential, resolves the target and asks the policy about each resolved
 * address before connecting. A CONNECT request then becomes a raw tunnel, while a plain request
 * has its head rewritten, and both end in the same two-way copy. The threads share one State
 * through shared pointers, so it outlives the proxy object. The lane's mutex guards the class of
 * the shown page, which the policy reads anew for each address it judges.
 */
#include "lib/plugin_proxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/thread.h"
#include "lib/external_links.h"
#include "platform/webview_rules.h"

namespace quorvex::shell {

namespace {

// Checked before each read, so a head can grow to 32,768 + 4,096 = 36,864 bytes before it is given
// up.
constexpr std::size_t kMaxHeadBytes = 32 * 1024;
constexpr int kHeadSeconds = 30;
// Applies to each address tried, so a host with three dead addresses can take 30 seconds to fail.
constexpr int kConnectMs = 10'000;
// Bounds the relay's poll and, divided by 1000 to give 300 seconds, the socket timeouts during the
// relay.
constexpr int kIdleMs = 300'000;  // a WebSocket may stay quiet a while
constexpr int kMaxConnections = 256;

// Folds ASCII letters only, whatever the locale, which is what header names and schemes need.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone into
// a plain false; without it SIGPIPE could end the whole process. A send timeout also gives false,
// possibly after some bytes have left.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The result of the send is ignored, since the connection ends after this answer either way.
void answer(int fd, std::string_view status) {
    send_all(fd, "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The request head (through its blank line) and what followed it in the same reads.
std::optional<std::pair<std::string, std::string>> read_head(int fd) {
    std::string got;
    char buffer[4096];
    while (got.size() <= kMaxHeadBytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got.append(buffer, static_cast<std::size_t>(n));
        // Searches everything received so far, so a blank line split between two reads is still
        // found. For "GET / HTTP/1.1\r\n\r\nabc" the end is 14, the head is the first 18 bytes and
        // "abc" is handed back beside it.
        const auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) return std::make_pair(got.substr(0, end + 4), got.substr(end + 4));
    }
    return std::nullopt;
}

struct Target {
    std::string host;  // without brackets
    std::string port;
    std::string path;  // origin form; empty for CONNECT
};

// "host:port", "[v6]:port" or "host" with a default port.
std::optional<Target> split_authority(std::string_view authority, std::string_view default_port) {
    // Drops any user part: "me@host:81" is read as "host:81".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    Target t;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        t.host = std::string(authority.substr(1, close - 1));
        rest = authority.substr(close + 1);
    } else {
        // Cuts at the first colon, so an IPv6 address without brackets is refused: "::1" leaves an
        // empty host, and "fe80::1" leaves ":1" as its port, which is not all digits.
        const auto colon = authority.find(':');
        t.host = std::string(authority.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    // A bare trailing colon counts as no port: "host:" takes the default. When the default is
    // empty, the check below refuses the target.
    t.port = rest.size() > 1 ? std::string(rest.substr(1)) : std::string(default_port);
    if (t.host.empty() || t.port.empty() || t.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return t;
}

std::optional<Target> absolute_target(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
    url.remove_prefix(kScheme.size());
    const auto end = url.find_first_of("/?#");
    auto t = split_authority(url.substr(0, end), "80");
    if (!t) return std::nullopt;
    std::string path(end == std::string_view::npos ? std::string_view() : url.substr(end));
    if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    t->path = std::move(path);
    return t;
}

// Connects without blocking so that the wait can be bounded, then makes the socket blocking again,
// because send_all and the relay treat a would-block error as a failure. Gives back a descriptor
// the caller must close, or -1.
int connect_within(const addrinfo& ai) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return -1;
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // A socket also becomes ready when its connect fails, so readiness alone proves nothing;
        // SO_ERROR tells which of the two happened.
        rc = ::poll(&p, 1, kConnectMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

struct Opened {
    int fd = -1;
    std::optional<net::Endpoint> refused;  // the last address the policy refused
};

// Tries the resolved addresses in order and stops at the first that connects. The policy judges
// the very address that is then connected to, with no second lookup between. `refused` may be set
// even when a later address succeeded, so it means something only while fd is -1.
Opened open_allowed(const Target& t, const ProxyPolicy& policy) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    Opened out;
    if (::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found) != 0) return out;
    for (const addrinfo* ai = found; ai != nullptr && out.fd < 0; ai = ai->ai_next) {
        auto endpoint = net::endpoint_of(*ai->ai_addr);
        if (!endpoint) continue;
        if (!policy.allow(*endpoint)) {
            out.refused = *endpoint;
            continue;
        }
        out.fd = connect_within(*ai);
    }
    ::freeaddrinfo(found);
    return out;
}

// Copies both ways until both sides have ended, or nothing moved for the idle time.
void relay(int a, int b) {
    bool open[2] = {true, true};  // a → b, b → a
    char buffer[16384];
    while (open[0] || open[1]) {
        // A direction that has ended asks for no events but keeps its place in the array, so index
        // 0 still means a → b.
        pollfd p[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0}, {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
        const int ready = ::poll(p, 2, kIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are reported even when not asked for; reading is what turns them
            // into an end of stream or an error.
            if (!open[i] || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const int from = i == 0 ? a : b, to = i == 0 ? b : a;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;  // a broken side ends both
            if (n == 0) {
                // One side's end is passed on as a half-close, so the other direction can still
                // finish, such as a response to a client that has stopped sending.
                open[i] = false;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        }
    }
}

// The head sent on: origin form, no proxy headers, and one request per connection (a
// WebSocket's upgrade kept).
std::string forwarded_head(std::string_view method, const Target& t, std::string_view version, std::string_view rest) {
    // `rest` is the header lines after the request line. They are copied unchanged except for the
    // dropped ones, so the proxy's credential stays here and is not sent to the site.
    std::string out = std::string(method) + " " + t.path + " " + std::string(version) + "\r\n";
    bool upgrade = false;
    std::vector<std::string_view> kept;
    while (!rest.empty()) {
        const auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        if (line.empty()) break;
        const std::string name = lower(line.substr(0, line.find(':')));
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "keep-alive") continue;
        if (name == "connection") {
            if (lower(line).find("upgrade") != std::string::npos) upgrade = true;
            continue;
        }
        kept.push_back(line);
    }
    for (auto line : kept) out += std::string(line) + "\r\n";
    // Asking the server to close after its response brings the client's next request in on a new
    // connection, where it is checked against the policy again.
    out += upgrade ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

// Whether the header lines carry exactly this Proxy-Authorization value.
bool presents(std::string_view rest, std::string_view credential) {
    // The header name matches in any case, but the value must match byte for byte once the spaces
    // and tabs around it are gone. A line that does not match does not end the search.
    while (!rest.empty()) {
        const auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || lower(line.substr(0, colon)) != "proxy-authorization") continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (value == credential) return true;
    }
    return false;
}

// Brackets keep an IPv6 address apart from its port: "::1" and 443 give "[::1]:443".
std::string endpoint_text(const net::Endpoint& e) {
    return (e.address.find(':') != std::string::npos ? "[" + e.address + "]" : e.address) + ":" + std::to_string(e.port);
}

}  // namespace

// The policy and credential are set before the accept thread starts and only read afterwards, so
// they need no lock. Workers may call `policy.allow` at the same time, so it must bear concurrent
// calls.
struct PluginProxy::State {
    ProxyPolicy policy;
    std::string credential;  // the Proxy-Authorization value asked for; empty: none
    files::Fd listener;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
};

namespace {

// Owns the client socket, which closes on whichever return is taken.
void serve(std::shared_ptr<PluginProxy::State> state, files::Fd client) {
    const int fd = client.get();
    // Limits each single read or write, not the whole head: a client that keeps sending small
    // pieces can take longer than 30 seconds.
    timeval tv{kHeadSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto head = read_head(fd);
    if (!head) return answer(fd, "400 Bad Request");
    const std::string_view text = head->first;
    // Always found, since read_head succeeds only with a blank line present; this also keeps `eol
    // + 2` within the text below.
    const auto eol = text.find("\r\n");
    const std::string_view line = text.substr(0, eol);
    // The target is what lies between the first and last space; a line with a single space has s1
    // equal to s2 and is refused.
    const auto s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) return answer(fd, "400 Bad Request");
    const std::string_view method = line.substr(0, s1), target_text = line.substr(s1 + 1, s2 - s1 - 1),
                           version = line.substr(s2 + 1);
    // Comes before the target is parsed or resolved, so a client without the credential causes no
    // lookup and no connection.
    if (!state->credential.empty() && !presents(text.substr(eol + 2), state->credential)) {
        send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Quorvex plugin pages\"\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const bool tunnel = method == "CONNECT";
    // The empty default makes a CONNECT without a port a bad request.
    auto target = tunnel ? split_authority(target_text, "") : absolute_target(target_text);
    if (!target) return answer(fd, "400 Bad Request");
    Opened up = open_allowed(*target, state->policy);
    if (up.fd < 0) {
        if (up.refused) {
            std::fprintf(stderr, "Quorvex plugin: a request of the plugin page to %s:%s left out: it is on a %s address (%s)\n",
                         target->host.c_str(), target->port.c_str(),
                         std::string(net::class_name(net::endpoint_class(*up.refused))).c_str(),
                         endpoint_text(*up.refused).c_str());
            return answer(fd, "403 Forbidden");
        }
        return answer(fd, "502 Bad Gateway");
    }
    // Takes over the descriptor, so every return below closes it.
    files::Fd upstream(up.fd);
    // Blocking from here on; the relay's poll bounds every wait.
    tv = timeval{kIdleMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(up.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A tunnel is confirmed only once the upstream is connected; until then a failure can still be
    // answered with a status.
    if (tunnel) {
        if (!send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    } else if (!send_all(up.fd, forwarded_head(method, *target, version, text.substr(eol + 2)))) {
        return answer(fd, "502 Bad Gateway");
    }
    // Bytes read along with the head, such as the start of a body, are no longer in the socket, so
    // the relay would miss them. They must go first to keep the order.
    if (!head->second.empty() && !send_all(up.fd, head->second)) return;
    relay(fd, up.fd);
}

void accept_loop(std::shared_ptr<PluginProxy::State> state) {
    while (!state->stopping.load()) {
        const int fd = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern one call or one connection that went away, so the loop accepts again
            // at once.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (state->stopping.load()) return;
            ::usleep(100'000);  // out of descriptors: let the others end first
            continue;
        }
        files::Fd client(fd);
        // Over the limit the client is closed without an answer. Only this thread adds to the
        // count, so checking and then adding cannot overshoot.
        if (state->connections.load() >= kMaxConnections) continue;
        state->connections.fetch_add(1);
        // The worker holds its own reference to the state. If no thread can be started, the
        // closure goes and the client closes with it.
        auto worker = spawn_thread("plugin-proxy", [state, c = std::make_shared<files::Fd>(std::move(client))]() mutable {
            serve(state, std::move(*c));
            state->connections.fetch_sub(1);
        });
        if (worker) worker->detach();
        else state->connections.fetch_sub(1);
    }
}

}  // namespace

Result<std::unique_ptr<PluginProxy>> PluginProxy::start(ProxyPolicy policy) {
    auto state = std::make_shared<State>();
    state->policy = std::move(policy);
    // With both parts empty the credential stays empty, and serve then asks for none.
    if (!state->policy.user.empty() || !state->policy.password.empty())
        state->credential = "Basic " + base64::encode(state->policy.user + ":" + state->policy.password);
    state->listener = files::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener.valid()) return err(last_os_error_text());
    // The port is left at zero, so the system picks a free one, and getsockname reads it back for
    // `port_`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(state->listener.get(), 64) != 0 ||
        ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return err(last_os_error_text());
    std::unique_ptr<PluginProxy> proxy(new PluginProxy());
    proxy->port_ = ntohs(addr.sin_port);
    proxy->state_ = state;
    // Captures the state and not the proxy, which may be destroyed while the thread still runs.
    auto thread = spawn_thread("plugin-proxy", [state] { accept_loop(state); });
    if (!thread) return err(thread.error());
    thread->detach();
    return proxy;
}

PluginProxy::~PluginProxy() {
    if (!state_) return;
    // Set before the shutdown, so the woken accept finds it true and the loop ends. Connections
    // already being served carry on until they finish or go idle.
    state_->stopping.store(true);
    ::shutdown(state_->listener.get(), SHUT_RDWR);  // wakes the accept
}

bool plugin_request_allowed(const net::Endpoint& to, std::optional<net::AddressClass> page) {
    return plugin_resource_allowed(net::endpoint_class(to), page);
}

platform::PluginPageLane plugin_page_lane() {
    struct Lane {
        std::mutex mutex;
        std::unique_ptr<PluginProxy> proxy;
        std::string password;
        std::optional<net::AddressClass> page;
    };
    static auto* lane = new Lane();  // lives as long as the process and its proxy threads
    platform::PluginPageLane out;
    out.proxy = []() -> Result<platform::ProxyAccess> {
        std::lock_guard hold(lane->mutex);
        if (!lane->proxy) {
            auto secret = platform::random_token();
            if (!secret) return err(secret.error());
            auto started = PluginProxy::start({
                .allow =
                    [](const net::Endpoint& to) {
                        // Copied under the lock and judged outside it. Without a shown page, or
                        // with one of no known class, it is nullopt.
                        std::optional<net::AddressClass> page;
                        {
                            std::lock_guard inner(lane->mutex);
                            page = lane->page;
                        }
                        return plugin_request_allowed(to, page);
                    },
                .user = "quorvex",
                .password = *secret,
            });
            // Nothing has been stored yet, so after a failure the next call tries again with a new
            // secret.
            if (!started) return err(started.error());
            lane->proxy = std::move(*started);
            lane->password = *secret;
        }
        return platform::ProxyAccess{lane->proxy->uri(), "quorvex", lane->password};
    };
    out.page_shown = [](std::string_view page) {
        // The class is worked out before the lock is taken, so workers do not wait for it.
        // Connections already open are not judged again.
        auto cls = page.empty() ? std::nullopt : plugin_page_class(page);
        std::lock_guard hold(lane->mutex);
        lane->page = cls;
    };
    return out;
}

}  // namespace quorvex::shell
