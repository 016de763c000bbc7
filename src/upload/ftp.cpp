/*
 * Stores one payload on an FTP server and answers its link. The bottom layer is socket helpers
 * whose waits are bounded by time-outs; above it FtpConnection cuts the byte stream into lines,
 * ftp_read_reply joins lines into a reply, and ftp_command pairs a command with its reply.
 * upload_ftp drives the dialogue in a fixed order: greeting, login, binary mode, directories,
 * PASV, STOR, body, final reply. Each reply must be read before the next command goes out, or
 * later steps would judge the wrong one. The provider entry point runs the same upload with
 * process-wide options kept under a mutex.
 */
#include "upload/ftp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/os_error.h"
#include "common/text.h"
#include "jobs/naming.h"
#include "upload/endpoint.h"
#include "upload/links.h"
#include "upload/run_upload.h"

namespace quorvex::upload {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// Digits with an optional leading "+", at most `max`.
std::optional<unsigned> parse_unsigned(std::string_view s, unsigned max) {
    // A lone "+" is left empty here and refused like empty input.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
        // Checked after each digit, so a long run of digits stops before `v` can overflow: with a
        // `max` of 65535 it never gets past 655359.
        if (v > max) return std::nullopt;
    }
    return unsigned(v);
}

// Splits whole seconds from the rest: 1500 ms becomes 1 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = time_t(ms.count() / 1000);
    tv.tv_usec = suseconds_t((ms.count() % 1000) * 1000);
    return tv;
}

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds ms) {
    const timeval tv = to_timeval(ms);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return err(last_os_error_text());
    return {};
}

// A connect that gives up after `timeout`; on failure the errno of the attempt.
struct Connected {
    // Valid only when the whole attempt succeeded; `error` has a meaning only when this is
    // invalid.
    files::Fd fd;
    int error = 0;
};

Connected connect_bounded(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
    Connected out;
    // Non-blocking, because a blocking connect would wait as long as the system likes; EINPROGRESS
    // then means the attempt is under way and poll() can time it.
    files::Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        out.error = errno;
        return out;
    }
    if (::connect(fd.get(), addr, len) != 0) {
        if (errno != EINPROGRESS) {
            out.error = errno;
            return out;
        }
        // Fixed once before the loop, so a signal that interrupts poll() does not start the
        // time-out afresh.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                out.error = ETIMEDOUT;
                return out;
            }
            pollfd p{fd.get(), POLLOUT, 0};
            int rc = ::poll(&p, 1, int(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                out.error = errno;
                return out;
            }
            if (rc == 0) {
                out.error = ETIMEDOUT;
                return out;
            }
            break;
        }
        // A writable socket only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the errno of the failure.
        int so_error = 0;
        socklen_t so_len = sizeof so_error;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0) so_error = errno;
        if (so_error != 0) {
            out.error = so_error;
            return out;
        }
    }
    // Back to blocking mode, since send_all treats EAGAIN as a failure and relies on send()
    // waiting for room.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.error = errno;
        return out;
    }
    out.fd = std::move(fd);
    return out;
}

// Waits until `fd` has something to read; once `deadline` has passed, the text a socket
// read time-out gives.
Result<void> wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of counting as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return err(os_error_text(EAGAIN));
        pollfd p{fd, POLLIN, 0};
        // The cap keeps the wait within an int. When poll() returns 0 the loop goes round again
        // and the deadline check decides.
        const int rc = ::poll(&p, 1, int(std::min<std::int64_t>(left, 1 << 30)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return err(last_os_error_text());
        if (rc > 0) return {};
    }
}

// Meant for the short command lines. The socket blocks, so a stall longer than its SO_SNDTIMEO
// comes back from send() as an error.
Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that went away is an error text, not SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

// The body: each write as large as the socket takes. A blocking send with SO_SNDTIMEO
// returns a partial count after its time-out and starts a new one, so a peer that lets a
// trickle through would stretch a stall to several time-outs; waiting for room with
// poll() bounds it to one.
Result<void> send_body(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    while (!bytes.empty()) {
        // MSG_DONTWAIT makes this one call non-blocking while the socket itself stays in blocking
        // mode.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(std::size_t(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return err(last_os_error_text());
        // The time-out covers one wait for room, not the whole body, so a large file may take far
        // longer as long as the peer keeps reading.
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, int(timeout.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return err(last_os_error_text());
        if (rc == 0) return err(os_error_text(EAGAIN));
    }
    return {};
}

// Splits at "/" and drops empty segments: "/a//b/" gives "a" and "b", while "" and "/" give
// nothing.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Expected reply codes of one step; any other quotes the reply after `prefix`.
Result<FtpReply> step(FtpConnection& conn, const std::string& command, std::initializer_list<std::uint16_t> codes,
                      std::string_view prefix) {
    // A connection failure is passed on without `prefix`, which is kept for replies the server did
    // send.
    auto reply = ftp_command(conn, command);
    if (!reply) return err(reply.error());
    for (std::uint16_t c : codes)
        if (reply->code == c) return reply;
    return err(std::string(prefix) + reply->text);
}

Result<FtpConnection> connect_control(const std::string& host, std::uint16_t port, const FtpOptions& options,
                                      sockaddr_storage& peer, socklen_t& peer_len) {
    // getaddrinfo takes an IPv6 literal without its brackets.
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // One name may resolve to several addresses, IPv6 and IPv4 mixed. They are tried in the order
    // given, each with the full control time-out, and the error reported is that of the last
    // attempt.
    int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        std::string why = rc == EAI_SYSTEM ? last_os_error_text() : std::string(gai_strerror(rc));
        return err("FTP 连接失败：" + why);
    }
    Connected c;
    for (addrinfo* a = found; a; a = a->ai_next) {
        c = connect_bounded(a->ai_addr, a->ai_addrlen, options.control_timeout);
        if (c.fd.valid()) break;
    }
    freeaddrinfo(found);
    if (!c.fd.valid()) return err("FTP 连接失败：" + os_error_text(c.error ? c.error : ECONNREFUSED));

    // Set before adopt() duplicates the descriptor; both handles share one socket, so the writing
    // one gets the same time-outs.
    QV_TRY(set_timeout(c.fd.get(), SO_RCVTIMEO, options.control_timeout));
    QV_TRY(set_timeout(c.fd.get(), SO_SNDTIMEO, options.control_timeout));
    // Goes in as the room available and comes out as the address's real length. The address is
    // kept for connect_data, because resolving the name again could lead to another machine.
    peer_len = sizeof peer;
    if (getpeername(c.fd.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return err(last_os_error_text());
    return FtpConnection::adopt(std::move(c.fd), options.control_timeout);
}

// The data connection goes to the control connection's peer, whatever host PASV named.
Result<files::Fd> connect_data(sockaddr_storage peer, socklen_t peer_len, std::uint16_t port,
                               const FtpOptions& options) {
    // `peer` is a copy, so only the port changes here, in network byte order and at the place its
    // address family keeps it.
    if (peer.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(port);
    else if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(port);
    else
        return err("FTP 数据连接失败：" + os_error_text(EAFNOSUPPORT));
    Connected c = connect_bounded(reinterpret_cast<const sockaddr*>(&peer), peer_len, options.data_timeout);
    if (!c.fd.valid()) return err("FTP 数据连接失败：" + os_error_text(c.error));
    if (Result<void> r = set_timeout(c.fd.get(), SO_SNDTIMEO, options.data_timeout); !r.ok())
        return err("FTP 数据连接失败：" + r.error());
    return std::move(c.fd);
}

}  // namespace

Result<FtpConnection> FtpConnection::adopt(files::Fd socket, std::chrono::milliseconds reply_timeout) {
    files::Fd writer(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!writer.valid()) return err(last_os_error_text());
    return FtpConnection(std::move(socket), std::move(writer), reply_timeout);
}

// Unread bytes are buffer_[start_, end_). One recv() may bring several lines; what follows the
// "\n" stays there for the next call.
Result<std::string> FtpConnection::read_line(Deadline deadline) {
    if (buffer_.empty()) buffer_.resize(kReadBuffer);
    std::string line;
    for (;;) {
        if (start_ == end_) {
            // Waiting first keeps recv() from blocking past the deadline, which also spans every
            // refill of the same line.
            QV_TRY(wait_readable(read_.get(), deadline));
            ssize_t n = ::recv(read_.get(), buffer_.data(), buffer_.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(last_os_error_text());
            }
            // The peer closed: the caller gets the unfinished line, or "" when nothing was
            // pending.
            if (n == 0) return line;
            start_ = 0;
            end_ = std::size_t(n);
        }
        const char* begin = buffer_.data() + start_;
        const std::size_t available = end_ - start_;
        // Room left under the line limit. With 8000 bytes held it is 192, so a "\n" as the 192nd
        // new byte is still accepted and one after it is not.
        const std::size_t room = kFtpMaxLineBytes - line.size();
        const void* nl = std::memchr(begin, '\n', std::min(available, room));
        if (nl) {
            const std::size_t take = std::size_t(static_cast<const char*>(nl) - begin) + 1;
            line.append(begin, take);
            start_ += take;
            return line;
        }
        // A peer that never ends its line must not grow it without bound.
        if (available >= room) return err(std::string(kFtpLineTooLongText));
        line.append(begin, available);
        start_ = end_;
    }
}

Result<void> FtpConnection::write(std::string_view bytes) { return send_all(write_.get(), bytes); }

Result<FtpReply> ftp_read_reply(FtpConnection& conn) {
    return ftp_read_reply(conn, std::chrono::steady_clock::now() + conn.reply_timeout());
}

// The one deadline covers all lines of the reply, so a server that sends them slowly cannot
// stretch it.
Result<FtpReply> ftp_read_reply(FtpConnection& conn, FtpConnection::Deadline deadline) {
    auto first = conn.read_line(deadline);
    if (!first) return err(first.error());
    // Also catches a connection closed before any reply, which read_line answers as "".
    if (first->size() < 3) return err("FTP 返回了无效响应");
    auto code = parse_unsigned(std::string_view(*first).substr(0, 3), 999);
    if (!code) return err("FTP 响应无效：" + text::from_bytes_lossy(*first));
    std::string all = *first;
    if (first->size() > 3 && (*first)[3] == '-') {
        // Only "{code} " closes a multi-line reply; "{code}-" lines are part of it.
        const std::string closing = std::to_string(*code) + " ";
        // `lines` counts those already held, so a reply may close on its 64th line and a 65th is
        // never read.
        for (std::size_t lines = 1;; ++lines) {
            if (lines == kFtpMaxReplyLines) return err(std::string(kFtpReplyTooLongText));
            auto next = conn.read_line(deadline);
            if (!next) return err(next.error());
            // A blank line still carries its "\n", so an empty string means the connection ended
            // in the middle of the reply.
            if (next->empty()) return err("FTP 返回了无效响应");
            if (all.size() + next->size() > kFtpMaxReplyBytes) return err(std::string(kFtpReplyTooLongText));
            all += *next;
            if (next->rfind(closing, 0) == 0) break;
        }
    }
    return FtpReply{std::uint16_t(*code), std::string(jobs::trim_white_space(text::from_bytes_lossy(all)))};
}

Result<FtpReply> ftp_command(FtpConnection& conn, std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + conn.reply_timeout();
    std::string line(text);
    line += "\r\n";
    QV_TRY(conn.write(line));
    return ftp_read_reply(conn, deadline);
}

Result<std::uint16_t> ftp_passive_port(std::string_view reply_text) {
    const auto invalid = [&] { return err("FTP 被动模式响应无效：" + std::string(reply_text)); };
    // Takes what stands between the first two parentheses, or everything after the first when
    // there is no second.
    const std::size_t open = reply_text.find_first_of("()");
    if (open == std::string_view::npos) return invalid();
    const std::size_t close = reply_text.find_first_of("()", open + 1);
    std::string_view inner =
        reply_text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    std::vector<unsigned> numbers;
    std::size_t start = 0;
    while (start <= inner.size()) {
        std::size_t comma = inner.find(',', start);
        if (comma == std::string_view::npos) comma = inner.size();
        // Pieces that are not numbers are skipped here; the count of six below turns a damaged
        // list away.
        if (auto n = parse_unsigned(jobs::trim_white_space(inner.substr(start, comma - start)), 65535))
            numbers.push_back(*n);
        start = comma + 1;
    }
    if (numbers.size() != 6) return invalid();
    // The port is sent as two bytes, high one first: 195,80 gives 195 * 256 + 80 = 50000.
    return std::uint16_t((numbers[4] * 256 + numbers[5]) & 0xFFFF);
}

Result<std::string> upload_ftp(const NativeUploadPayload& payload, const std::string& key, const FtpOptions& options) {
    auto address = normalize_endpoint(payload.endpoint, "ftp");
    if (!address) return err(address.error());
    if (!address->host || address->host->empty()) return err("FTP 地址缺少主机名");
    const std::string host = *address->host;
    // The payload's own port wins, with 0 meaning unset. The URL parser drops ftp's default port,
    // so 21 is filled in again here.
    const std::uint16_t port = payload.port != 0 ? payload.port : address->port.value_or(21);
    // A line break in the login would smuggle further commands onto the control connection.
    if (has_line_break(payload.username) || has_line_break(payload.secret))
        return err("FTP 登录失败：用户名或密码不能包含换行符");

    // Endpoint segments stay escaped as the URL layer wrote them; key segments go out as they are.
    std::vector<std::string> dirs = pieces(address->path);
    for (std::string& p : pieces(key)) dirs.push_back(std::move(p));
    if (dirs.empty()) return err("FTP 远端文件名为空");
    // The last segment names the file and those before it are directories: endpoint path "/site"
    // with key "2024/a.png" gives "site", "2024" and the file "a.png".
    const std::string file = dirs.back();
    dirs.pop_back();

    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    auto conn = connect_control(host, port, options, peer, peer_len);
    if (!conn) return err(conn.error());

    // The server speaks first; left unread, its greeting would be taken for the reply to USER.
    auto greeting = ftp_read_reply(*conn);
    if (!greeting) return err(greeting.error());
    if (greeting->code != 220) return err("FTP 拒绝连接：" + greeting->text);

    auto user = step(*conn, "USER " + (payload.username.empty() ? std::string("anonymous") : payload.username),
                     {230, 331}, "FTP 登录失败：");
    if (!user) return err(user.error());
    // 331 asks for a password; after 230 the login is already complete and PASS is skipped.
    if (user->code == 331) QV_TRY(step(*conn, "PASS " + payload.secret, {230}, "FTP 登录失败："));
    // Must come before the transfer: FTP starts in ASCII mode, where line ends may be converted
    // and an image damaged.
    QV_TRY(step(*conn, "TYPE I", {200}, "FTP 无法切换二进制模式："));

    // Each CWD is relative to the directory reached by the one before, starting from the login
    // directory. Any answer other than 250 is taken as a missing directory, so MKD is tried and
    // the directory entered after it.
    for (const std::string& dir : dirs) {
        auto cwd = ftp_command(*conn, "CWD " + dir);
        if (!cwd) return err(cwd.error());
        if (cwd->code == 250) continue;
        QV_TRY(step(*conn, "MKD " + dir, {257}, "FTP 建目录失败："));
        QV_TRY(step(*conn, "CWD " + dir, {250}, "FTP 进入目录失败："));
    }

    auto pasv = step(*conn, "PASV", {227}, "FTP 无法进入被动模式：");
    if (!pasv) return err(pasv.error());
    auto data_port = ftp_passive_port(pasv->text);
    if (!data_port) return err(data_port.error());
    // Opened before STOR, while the server is listening on the port it just announced.
    auto data = connect_data(peer, peer_len, *data_port, options);
    if (!data) return err(data.error());

    // This is only the preliminary reply, the go-ahead for sending the body; the same command gets
    // a second one after the transfer.
    QV_TRY(step(*conn, "STOR " + file, {150, 125}, "FTP 无法写入文件："));
    const std::string_view body(reinterpret_cast<const char*>(payload.data.data()), payload.data.size());
    if (Result<void> sent = send_body(data->get(), body, options.data_timeout); !sent.ok())
        return err("FTP 上传中断：" + sent.error());
    ::shutdown(data->get(), SHUT_WR);
    (void)data->close();

    // Closing the data connection is what marks the end of the file, so it has to come before this
    // read, or both sides would wait for each other. A full reply time-out starts here.
    auto done = ftp_read_reply(*conn);
    if (!done) return err(done.error());
    // From here on the file is stored, so the outcome of QUIT is ignored and cannot fail the
    // upload.
    if (done->code != 226 && done->code != 250) return err("FTP 上传未完成：" + done->text);
    (void)ftp_command(*conn, "QUIT");

    std::string path = "/";
    for (const std::string& d : dirs) path += d + "/";
    path += file;
    const std::string fallback = "ftp://" + host + ":" + std::to_string(port) + "/" + encode_key_path(path);
    return public_link(payload.publicBaseUrl, key, fallback);
}

namespace {

// Guards provider_options, which uploads may read while another thread sets it.
std::mutex provider_options_lock;
FtpOptions provider_options;

Result<std::string> upload_ftp_provider(const NativeUploadPayload& payload, const std::string& key) {
    return upload_ftp(payload, key, provider_ftp_options());
}

// Built during static initialisation, so the "ftp" entry needs no call from elsewhere.
const ProviderRegistration ftp_registration("ftp", &upload_ftp_provider);

}  // namespace

// Returns a copy made under the lock, so an upload keeps the same time-outs to its end and a later
// change reaches only later uploads.
FtpOptions provider_ftp_options() {
    std::lock_guard hold(provider_options_lock);
    return provider_options;
}

void set_provider_ftp_options(const FtpOptions& options) {
    std::lock_guard hold(provider_options_lock);
    provider_options = options;
}

}  // namespace quorvex::upload
