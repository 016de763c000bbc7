// A tiny HTTP server on 127.0.0.1 for client tests: one thread, one connection at a time,
// stopped by its destructor. The handler gets the request head and writes the raw answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::test {

// A listening TCP socket on 127.0.0.1 at a free port, which it writes to `port`.
inline int listen_on_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

class LoopbackServer {
public:
    // Writes to the connection; false once the peer is gone.
    using Send = std::function<bool(std::string_view)>;
    using Handler = std::function<void(const std::string& request_head, const Send& send)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Every request head received so far.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }

private:
    void loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            // A request body announced by Content-Length is read too and kept with the head.
            std::size_t end = head.find("\r\n\r\n");
            std::size_t want = end == std::string::npos ? 0 : end + 4 + content_length(head.substr(0, end));
            while (end != std::string::npos && head.size() < want && !stop_) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            {
                std::lock_guard<std::mutex> g(mu_);
                requests_.push_back(head);
            }
            Send send = [fd, this](std::string_view data) {
                while (!data.empty()) {
                    if (stop_) return false;
                    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                    if (n <= 0) return false;
                    data.remove_prefix(std::size_t(n));
                }
                return true;
            };
            handler_(head, send);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (char c : head) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::size_t(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// "HTTP/1.1 <code> X\r\n" + headers + Content-Length + body, connection closed after.
inline std::string http_answer(int code, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace quorvex::test
