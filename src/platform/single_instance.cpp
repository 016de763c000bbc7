/*
 * A non-blocking file lock decides which process is the running instance. The winner binds and
 * listens on a Unix socket in the same folder, while a later process connects there and sends one
 * JSON line. The folder must exist before the lock is taken, and both sides must use the same one.
 * The receiver counts and discards the bytes, and its close ends the sender's wait.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/json.h"
#include "common/os_error.h"
#include "common/text.h"
#include "platform/private_folder.h"

namespace quorvex::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kConnectRetry = std::chrono::seconds(5);
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr auto kReadWindow = std::chrono::seconds(2);
constexpr std::size_t kReadLimit = 64 * 1024;

Result<sockaddr_un> socket_address(const fs::path& folder) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (folder / "instance.sock").string();
    // The path needs room for its terminating zero: with Linux's 108-byte field, 107 bytes fit and
    // 108 are refused.
    if (path.size() >= sizeof addr.sun_path) return err("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must give 0, since poll takes a negative timeout as "wait for ever".
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

fs::path single_instance_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / "com.quorvex.desktop";
    return fs::path(g_get_tmp_dir()) / ("com.quorvex.desktop-" + std::to_string(::getuid()));
}

Result<void> prepare_single_instance_folder(const fs::path& folder, uid_t uid) {
    return prepare_private_folder(folder, uid);
}

Result<std::optional<InstanceLock>> take_instance_lock(const fs::path& folder) {
    const fs::path lock_path = folder / "instance.lock";
    // The kernel drops the lock when the descriptor closes, even after a crash, so a leftover lock
    // file does no harm. Close-on-exec keeps started programs from holding it on.
    int lfd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lfd < 0) return err(display_path_string(lock_path) + ": " + last_os_error_text());
    files::Fd lock(lfd);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        return err(display_path_string(lock_path) + ": " + last_os_error_text());
    }
    // The steps below must follow the lock: bind fails while the socket file exists, and removing
    // that file without the lock could cut off a live instance.
    auto address = socket_address(folder);
    if (!address) return err(address.error());
    sockaddr_un addr = *address;
    ::unlink(addr.sun_path);  // stale: nobody else holds the lock
    int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sfd < 0) return err(last_os_error_text());
    files::Fd sock(sfd);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock.get(), 8) != 0)
        return err(std::string(addr.sun_path) + ": " + last_os_error_text());
    return std::optional<InstanceLock>(InstanceLock{std::move(lock), std::move(sock)});
}

Result<void> send_launch(const fs::path& folder, const std::vector<std::string>& args, const std::string& cwd) {
    auto address = socket_address(folder);
    if (!address) return err(address.error());
    sockaddr_un addr = *address;
    const auto give_up = Clock::now() + kConnectRetry;
    files::Fd sock;
    for (;;) {
        // Each attempt uses a new socket, and the assignment below closes the failed one. Retrying
        // covers the gap in which the other process has the lock but is not yet listening.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return err(last_os_error_text());
        sock = files::Fd(fd);
        if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        if (Clock::now() >= give_up) return err("the running instance does not answer: " + last_os_error_text());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    json::Writer w;
    w.begin_object().key("args").begin_array();
    // Arguments may hold bytes that are not valid UTF-8, so they are converted lossily to keep the
    // JSON valid.
    for (const auto& a : args) w.value(text::from_bytes_lossy(a));
    w.end_array().field("cwd", text::from_bytes_lossy(cwd)).end_object();
    std::string line = std::move(w).take() + "\n";
    // MSG_NOSIGNAL: an instance that refuses us closes first, which must not kill us.
    for (std::size_t off = 0; off < line.size();) {
        ssize_t n = ::send(sock.get(), line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};  // the instance closed on us: nothing more to hand over
        off += static_cast<std::size_t>(n);
    }
    ::shutdown(sock.get(), SHUT_WR);
    // The half-close above lets the receiver see the end of input at once instead of waiting out
    // its read window.
    const auto deadline = Clock::now() + kCloseWait;
    char buf[256];
    for (;;) {
        pollfd p{sock.get(), POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n == 0) return {};  // waited long enough
        if (n < 0 && errno == EINTR) continue;
        ssize_t got = ::read(sock.get(), buf, sizeof buf);
        if (got <= 0) return {};
    }
}

void serve_launch_connection(files::Fd fd, uid_t own_uid, const std::function<void()>& on_launch) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != own_uid) return;
    // One deadline covers the whole read, so a peer sending slowly cannot extend it with each
    // byte. Sixteen full reads of 4096 bytes reach 65536 and also end the loop.
    const auto deadline = Clock::now() + kReadWindow;
    std::size_t total = 0;
    char buf[4096];
    while (total < kReadLimit) {
        pollfd p{fd.get(), POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    // Closing first releases the sender, which would otherwise wait while the callback runs. A
    // timeout, a read error and a normal end all arrive here.
    fd = files::Fd();
    on_launch();
}

}  // namespace quorvex::platform
