/*
 * Sends one image to an SFTP server over a blocking libssh2 session. upload_sftp connects, shakes
 * hands, checks the host key, logs in, creates directories, writes the file and builds the link,
 * in that order; the first of these to fail ends the upload with its error text. Until login is
 * done, the session's send and receive callbacks consult a shared HandshakeGuard, whose own
 * failure text takes precedence over libssh2's. Small owner structs release the socket, session,
 * channel and file on every return.
 */
#include "upload/sftp.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/files.h"
#include "common/os_error.h"
#include "jobs/naming.h"
#include "upload/endpoint.h"
#include "upload/known_hosts.h"
#include "upload/links.h"
#include "upload/run_upload.h"

namespace quorvex::upload {

namespace {

std::atomic<int> g_initialisations{0};

// Uploads may start on several threads at once; call_once makes the later ones wait until the
// first has finished the set-up.
void init_library_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The crypto back end first; libssh2 then skips its own crypto set-up.
        OPENSSL_init_crypto(0, nullptr);
        libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
        // Exit handlers run in reverse order of registration, so libssh2_exit runs before any
        // handler that the OpenSSL call above registered.
        std::atexit([] { libssh2_exit(); });
        g_initialisations.fetch_add(1);
    });
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Owns the libssh2 session. The disconnect message has to go out before the session is freed, and
// it is sent only once a handshake has succeeded, as there is no SSH connection to close before
// that.
struct Session {
    LIBSSH2_SESSION* s = nullptr;
    bool handshaken = false;
    ~Session() {
        if (!s) return;
        if (handshaken) libssh2_session_disconnect(s, "done");
        libssh2_session_free(s);
    }
};

struct KnownHosts {
    LIBSSH2_KNOWNHOSTS* k = nullptr;
    ~KnownHosts() {
        if (k) libssh2_knownhost_free(k);
    }
};

struct Sftp {
    LIBSSH2_SFTP* s = nullptr;
    ~Sftp() {
        if (s) libssh2_sftp_shutdown(s);
    }
};

struct SftpFile {
    LIBSSH2_SFTP_HANDLE* h = nullptr;
    ~SftpFile() {
        // A failing close is not reported: the bytes were all accepted by then.
        if (h) libssh2_sftp_close_handle(h);
    }
};

// The handshake's one deadline and the bound on the server's lines before its version
// line, kept by the session's own send and receive: a peer that floods lines, or trickles
// bytes just fast enough for every single wait, is cut off all the same.
struct HandshakeGuard {
    using Clock = std::chrono::steady_clock;
    // Taken from the steady clock, so a change of the system time neither shortens nor extends it.
    Clock::time_point deadline;
    long limit_ms = 0;
    long wait_ms = 0;  // one wait, as the session's time-out
    // Cleared after login; from then on the callbacks neither wait here nor count bytes.
    bool active = true;
    bool before_banner = true;
    std::string line_head;  // the first bytes (up to 4) of the line being received
    std::size_t lines = 0;
    std::size_t bytes = 0;
    // Set when wait or scan gives up. libssh2 sees only an error number from the callback, so the
    // readable reason is kept here for upload_sftp.
    std::optional<std::string> failure;

    // Waits until `fd` is ready, each wait as long as the session's own at most; false,
    // with the reason, when that wait or the deadline ran out.
    bool wait(int fd, short events) {
        for (;;) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Tells which limit the coming poll would hit. With wait_ms 10000 and 30000 ms left,
            // poll gets 10000 and running out is reported as libssh2's time-out; with 5000 ms left
            // it gets 5000 and running out is reported as the missed deadline. With the default
            // limits the deadline is the shorter one from the start.
            const bool last = left <= wait_ms;
            // Once the deadline has passed, poll is skipped, because a negative time-out would
            // make it wait without end.
            if (left > 0) {
                pollfd p{fd, events, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(last ? left : wait_ms));
                if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the call itself reports an error
                // A signal interrupted the wait. The remaining time is computed afresh, so signals
                // cannot move the deadline.
                if (ready < 0) continue;
            }
            failure = last ? "握手与登录未在 " + std::to_string(limit_ms / 1000) + " 秒内完成"
                           : ssh_error_text(LIBSSH2_ERROR_TIMEOUT, std::nullopt, "Timed out waiting on socket");
            return false;
        }
    }

    // Counts what precedes the version line; false once it is past the bound.
    bool scan(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && before_banner; ++i) {
            const char c = data[i];
            // Only the start of a line can match, so "xSSH-" does not count as the version line.
            // The head is kept between calls: "SS" at the end of one read and "H-" at the start of
            // the next still match. Once found, the rest of the data is left uncounted.
            if (line_head.size() < 4) {
                line_head += c;
                if (line_head == "SSH-") {
                    before_banner = false;
                    break;
                }
            }
            ++bytes;
            if (c == '\n') {
                ++lines;
                line_head.clear();
            }
            // Reaching a bound is still allowed: 1024 complete lines pass and the next newline
            // fails, as does byte 65537.
            if (lines > kMaxPreBannerLines || bytes > kMaxPreBannerBytes) {
                failure = "服务器在 SSH 版本行之前发送了超过 " + std::to_string(kMaxPreBannerLines) + " 行或 " +
                          std::to_string(kMaxPreBannerBytes / 1024) + " KiB 的内容";
                return false;
            }
        }
        return true;
    }
};

// libssh2 hands callbacks the address of the session's user pointer, which upload_sftp set to its
// guard when it created the session.
HandshakeGuard* guard_of(void** abstract) { return static_cast<HandshakeGuard*>(*abstract); }

// Replaces libssh2's own receive. Errors go back as negative errno values, which is the form
// libssh2 expects from the callback. A closed connection gives 0, which passes through scan
// unchanged.
LIBSSH2_RECV_FUNC(guarded_recv) {
    HandshakeGuard* g = guard_of(abstract);
    if (g->active && !g->wait(socket, POLLIN)) return -ETIMEDOUT;
    const ssize_t n = ::recv(socket, buffer, length, flags);
    if (n < 0) return -errno;
    if (g->active && g->before_banner && !g->scan(static_cast<const char*>(buffer), std::size_t(n))) return -EPROTO;
    return n;
}

LIBSSH2_SEND_FUNC(guarded_send) {
    HandshakeGuard* g = guard_of(abstract);
    if (g->active && !g->wait(socket, POLLOUT)) return -ETIMEDOUT;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the whole process; with it, send fails with EPIPE.
    const ssize_t n = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : n;
}

// Formats the session's latest error, so call it before another libssh2 call can replace that
// error. The SFTP status is read only when the session reports an SFTP protocol error, as it would
// otherwise be left over from an earlier operation. The final 0 leaves the message text owned by
// the session, so nothing is freed here.
std::string library_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp = nullptr) {
    char* message = nullptr;
    int length = 0;
    const int code = libssh2_session_last_error(session, &message, &length, 0);
    std::optional<unsigned long> status;
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) status = libssh2_sftp_last_error(sftp);
    return ssh_error_text(code, status, std::string_view(message ? message : "", message ? std::size_t(length) : 0));
}

// Non-blocking connect bounded by `timeout_ms`, then back to blocking.
Result<void> connect_with_timeout(int fd, const addrinfo& ai, int timeout_ms) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return err(last_os_error_text());
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; other errors are final. An
        // immediate success skips the wait.
        if (errno != EINPROGRESS) return err(last_os_error_text());
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return err(last_os_error_text());
        if (ready == 0) return err(os_error_text(ETIMEDOUT));
        // A socket becomes writable when the connect fails as well as when it succeeds; SO_ERROR
        // holds the actual outcome.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return err(last_os_error_text());
        if (so_error != 0) return err(os_error_text(so_error));
    }
    if (::fcntl(fd, F_SETFL, flags) < 0) return err(last_os_error_text());
    return {};
}

// Tries the resolved addresses, IPv4 or IPv6, in the resolver's order until one connects. Each
// attempt has the full time-out, so two silent addresses at 60000 ms can take two minutes. On
// failure the reason given is that of the last address tried.
Result<void> connect_tcp(Socket& sock, const std::string& host, std::uint16_t port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts.
    if (rc != 0) return err("SFTP 连接失败：" + std::string(rc == EAI_SYSTEM ? last_os_error_text() : gai_strerror(rc)));
    std::string last = os_error_text(ECONNREFUSED);
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // SOCK_CLOEXEC keeps the descriptor from being inherited by a program the process starts
        // in the meantime.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = last_os_error_text();
            continue;
        }
        auto connected = connect_with_timeout(fd, *ai, timeout_ms);
        if (connected) {
            // From here the Socket owns the descriptor; failed attempts are closed in the loop.
            sock.fd = fd;
            break;
        }
        last = connected.error();
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (sock.fd < 0) return err("SFTP 连接失败：" + last);
    return {};
}

Result<void> set_socket_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return err(last_os_error_text());
    return {};
}

// The types known_hosts records for this host first, then the rest of what libssh2 offers,
// so the server presents a key that can match (libssh2 would otherwise negotiate ECDSA
// first and a host recorded only by its ed25519 key would look changed).
void prefer_recorded_host_keys(LIBSSH2_SESSION* session, const std::filesystem::path& file, const std::string& host,
                               int port) {
    // This step is best effort: each early return leaves libssh2's default order in place, and the
    // check after the handshake still decides whether the key is accepted.
    auto text = files::read_all(file);
    if (!text) return;
    std::vector<std::string> recorded = recorded_key_types(*text, host, port);
    if (recorded.empty()) return;
    const char** algs = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
    if (count <= 0) return;
    // The names are copied into strings before the array that libssh2 allocated is given back.
    std::vector<std::string> supported(algs, algs + count);
    libssh2_free(session, algs);
    std::string prefs;
    auto add = [&](const std::string& name) {
        if (!prefs.empty()) prefs += ',';
        prefs += name;
    };
    // With "ssh-ed25519" recorded and "ecdsa-sha2-nistp256", "ssh-ed25519" and "ssh-rsa"
    // supported, the result is "ssh-ed25519,ecdsa-sha2-nistp256,ssh-rsa". If no recorded type is
    // supported, the default order stays.
    for (const auto& type : recorded)
        if (std::find(supported.begin(), supported.end(), type) != supported.end()) add(type);
    if (prefs.empty()) return;
    for (const auto& name : supported)
        if (std::find(recorded.begin(), recorded.end(), name) == recorded.end()) add(name);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, prefs.c_str());
}

// libssh2 numbers host key types differently in a session and in its known-hosts store; this
// translates the first into the bits that the lookup's type mask needs.
int known_host_key_bits(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// Repeated, leading and trailing slashes produce no pieces: "/a//b/" gives "a" and "b", and "/"
// gives an empty list.
std::vector<std::string> split_non_empty(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) pieces.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// An empty base keeps the path relative, so "" and "a" give "a", while "/" and "a" give "/a".
std::string join_remote(const std::string& base, const std::string& piece) {
    if (base.empty() || base.back() == '/') return base + piece;
    return base + "/" + piece;
}

}  // namespace

std::string ssh_error_text(int session_errno, std::optional<unsigned long> sftp_status, std::string_view message) {
    std::string kind = sftp_status && session_errno == LIBSSH2_ERROR_SFTP_PROTOCOL
                           ? "SFTP(" + std::to_string(*sftp_status) + ")"
                           : "Session(" + std::to_string(session_errno) + ")";
    return "[" + kind + "] " + std::string(message);
}

int ssh_library_initialisations() { return g_initialisations.load(); }

// The declaration order of the local owners matters, since they are destroyed in reverse: file,
// SFTP channel, known-hosts store, session, guard, socket. Each one needs those declared before it
// while it closes.
Result<std::string> upload_sftp(const NativeUploadPayload& payload, const std::string& key, const SftpLimits& limits) {
    // 1. Address.
    auto address = normalize_endpoint(payload.endpoint, "sftp");
    if (!address) return err(address.error());
    if (!address->host || address->host->empty()) return err("SFTP 地址缺少主机名");
    const std::string& written_host = *address->host;
    std::string host = written_host;
    // An IPv6 literal such as "[::1]" loses its brackets for name resolution and the known_hosts
    // lookup; written_host keeps them for the link.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A port in the payload wins over one in the endpoint, and 22 applies when neither is given.
    const std::uint16_t port = payload.port != 0 ? payload.port : address->port.value_or(22);

    // 2. TCP connection and its time-outs.
    Socket sock;
    QV_TRY(connect_tcp(sock, host, port, limits.connect_ms));
    QV_TRY(set_socket_timeouts(sock.fd, limits.socket_s));

    // 3. SSH connection.
    init_library_once();
    HandshakeGuard guard;
    guard.limit_ms = limits.handshake_ms;
    guard.wait_ms = limits.session_ms;
    // The clock starts after the TCP connect, so time spent connecting does not count. The same
    // deadline runs through the handshake, the host key check and the login.
    guard.deadline = HandshakeGuard::Clock::now() + std::chrono::milliseconds(limits.handshake_ms);
    Session session;
    session.s = libssh2_session_init_ex(nullptr, nullptr, nullptr, &guard);
    if (!session.s) return err(ssh_error_text(LIBSSH2_ERROR_ALLOC, std::nullopt, "Unable to create the SSH session"));
    // Both callbacks must be in place before the handshake, which is the first traffic on the
    // session.
    libssh2_session_callback_set(session.s, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&guarded_recv));
    libssh2_session_callback_set(session.s, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&guarded_send));
    // Our own failure (the deadline, the pre-banner bound) before the library's.
    auto failed = [&](std::string_view prefix) {
        return err(std::string(prefix) + (guard.failure ? *guard.failure : library_error(session.s)));
    };
    libssh2_session_set_blocking(session.s, 1);
    libssh2_session_set_timeout(session.s, limits.session_ms);
    const std::optional<std::filesystem::path> known_hosts = known_hosts_path();
    // The preference only takes effect if it is set before the handshake negotiates the key type.
    if (known_hosts) prefer_recorded_host_keys(session.s, *known_hosts, host, port);
    if (libssh2_session_handshake(session.s, sock.fd) != 0) return failed("SSH 握手失败：");
    session.handshaken = true;

    // 4. Host key against known_hosts, which is only ever read.
    std::size_t key_length = 0;
    int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    // The key belongs to the session and is not freed here. This whole step comes before the login
    // so that no password or key signature goes to a server whose host key has not matched.
    const char* host_key = libssh2_session_hostkey(session.s, &key_length, &key_type);
    if (!host_key || key_length == 0) return err("服务器没有提供 SSH Host Key");
    if (!known_hosts) return err("无法定位 SSH known_hosts；请先用 ssh 命令连接一次服务器");
    std::error_code ec;
    if (!std::filesystem::exists(*known_hosts, ec))
        return err("未找到 SSH known_hosts；请先用 ssh 命令连接一次服务器并确认指纹");
    KnownHosts store;
    store.k = libssh2_knownhost_init(session.s);
    if (!store.k) return err(library_error(session.s));
    // The call returns the number of entries read, so 0 is not an error: an empty file leads to
    // the "not found" answer below.
    if (libssh2_knownhost_readfile(store.k, known_hosts->c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        return err("无法读取 known_hosts：" + library_error(session.s));
    // The mask says that the host name is passed as plain text and the key as raw bytes rather
    // than base64. Passing the port lets entries of the form "[host]:port" match as well.
    const int check = libssh2_knownhost_checkp(
        store.k, host.c_str(), port, host_key, key_length,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_bits(key_type), nullptr);
    switch (check) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH: break;
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: return err("SSH Host Key 与 known_hosts 不一致，已拒绝连接");
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: return err("SSH Host Key 不在 known_hosts 中；请先用 ssh 命令连接一次服务器");
        default: return err("无法校验 SSH Host Key");
    }

    // 5. User name.
    std::string user(jobs::trim_white_space(payload.username));
    // A user name in the payload takes precedence over one written in the endpoint.
    if (user.empty()) user = address->username;
    if (user.empty()) return err("请填写 SFTP 用户名");

    // 6. One authentication method.
    const std::string key_path(jobs::trim_white_space(payload.keyPath));
    // With a key path, the secret is the key's passphrase and an empty one is passed as null;
    // without a path it is the password. A failed key login does not fall back to the password.
    // The null public key path makes libssh2 derive the public key from the private file.
    if (!key_path.empty()) {
        if (libssh2_userauth_publickey_fromfile_ex(session.s, user.c_str(), unsigned(user.size()), nullptr,
                                                   key_path.c_str(),
                                                   payload.secret.empty() ? nullptr : payload.secret.c_str()) != 0)
            return failed("SFTP 私钥登录失败：");
    } else if (libssh2_userauth_password_ex(session.s, user.c_str(), unsigned(user.size()), payload.secret.c_str(),
                                            unsigned(payload.secret.size()), nullptr) != 0) {
        return failed("SFTP 登录失败：");
    }
    if (!libssh2_userauth_authenticated(session.s)) return err("SFTP 身份验证失败");
    guard.active = false;  // from here on each wait has the session's own time-out

    // 7. SFTP channel.
    Sftp sftp;
    sftp.s = libssh2_sftp_init(session.s);
    if (!sftp.s) return err(library_error(session.s));

    // 8. Segments: the endpoint's path (escaped form), then the key.
    std::vector<std::string> segments = split_non_empty(address->path);
    for (auto& piece : split_non_empty(key)) segments.push_back(std::move(piece));
    if (segments.empty()) return err("SFTP 远端文件名为空");
    const std::string file_name = segments.back();
    segments.pop_back();

    // 9. Directories: absolute under an endpoint path, else relative to the start folder.
    std::string trimmed_path = address->path;
    while (!trimmed_path.empty() && trimmed_path.front() == '/') trimmed_path.erase(0, 1);
    std::string remote = trimmed_path.empty() ? "" : "/";
    for (const auto& dir : segments) {
        remote = join_remote(remote, dir);
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // Parents come first, because mkdir creates a single level. This kind of stat follows
        // symbolic links, so a link to a directory counts as present. When stat fails for whatever
        // reason, mkdir is tried and its error is the one reported.
        if (libssh2_sftp_stat_ex(sftp.s, remote.c_str(), unsigned(remote.size()), LIBSSH2_SFTP_STAT, &attrs) == 0)
            continue;
        if (libssh2_sftp_mkdir_ex(sftp.s, remote.c_str(), unsigned(remote.size()), 0755) != 0)
            return err("SFTP 建目录失败 " + remote + "：" + library_error(session.s, sftp.s));
    }

    // 10. The file, written whole; libssh2 pipelines a large buffer itself.
    const std::string file_path = join_remote(remote, file_name);
    SftpFile file;
    // A file that already has this name is emptied and overwritten.
    file.h = libssh2_sftp_open_ex(sftp.s, file_path.c_str(), unsigned(file_path.size()),
                                  LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                                  LIBSSH2_SFTP_OPENFILE);
    if (!file.h) return err("SFTP 创建文件失败：" + library_error(session.s, sftp.s));
    const char* bytes = reinterpret_cast<const char*>(payload.data.data());
    std::size_t sent = 0;
    while (sent < payload.data.size()) {
        // One call may accept fewer bytes than offered, so the loop continues from the accepted
        // count. A result of 0 is treated as a failure, which keeps the loop from spinning without
        // progress.
        const ssize_t n = libssh2_sftp_write(file.h, bytes + sent, payload.data.size() - sent);
        if (n <= 0) return err("SFTP 上传中断：" + library_error(session.s, sftp.s));
        sent += std::size_t(n);
    }

    // 11. Link.
    const std::string fallback = "sftp://" + written_host + ":" + std::to_string(port) + "/" + encode_key_path(file_path);
    return public_link(payload.publicBaseUrl, key, fallback);
}

namespace {

// The lambda fits upload_sftp to the two-argument client type; a plain function pointer would not
// carry the default limits.
const ProviderRegistration reg("sftp", [](const NativeUploadPayload& payload, const std::string& key) {
    return upload_sftp(payload, key);
});

}  // namespace

}  // namespace quorvex::upload
