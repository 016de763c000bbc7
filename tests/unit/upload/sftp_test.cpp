/*
 * Checks how the SFTP upload reads known_hosts, words its errors and gives up on servers that do
 * not complete a handshake. The first tests are pure text in, text out. The network tests run real
 * sockets on loopback: a listener that stays silent, or a peer whose script runs on its own
 * thread, with the upload pointed at its port. None of those uploads can succeed, so the error
 * text shows which limit ended it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "support/loopback_server.h"
#include "upload/known_hosts.h"
#include "upload/sftp.h"

namespace quorvex::upload {
namespace {

using Types = std::vector<std::string>;

// Builds a hashed host entry in the OpenSSH form: "|1|", the salt, then the HMAC-SHA1 of the name
// keyed with that salt, both in base64. The salt is stored in the entry because a reader must
// repeat the same HMAC over the name it looks for.
std::string hashed_name(const std::string& salt, const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), int(salt.size()), reinterpret_cast<const unsigned char*>(name.data()), name.size(),
         digest, &length);
    return "|1|" + base64::encode(salt) + "|" + base64::encode(std::string(reinterpret_cast<char*>(digest), length));
}

TEST(KnownHostsTest, RecordedKeyTypes) {
    const std::string salt = "0123456789abcdefghij";
    struct Case {
        const char* what;
        std::string text;
        std::string host;
        int port;
        // Compared in order and without repeats, so a row also fixes which type comes first.
        Types expect;
    };
    // For port 2222 the name looked up is "[h]:2222" first and plain "h" second. That is why the
    // second row gives ssh-ed25519 before ssh-rsa although the file lists them the other way
    // round, and why the line for 2223 adds nothing. Hashed entries cover the whole bracketed
    // text, port included.
    const Case cases[] = {
        {"plain name, port 22", "h ssh-ed25519 AAA\nother ssh-rsa AAA\nh ecdsa-sha2-nistp256 AAA c\n", "h", 22,
         {"ssh-ed25519", "ecdsa-sha2-nistp256"}},
        {"bracketed port lines come before plain ones",
         "h ssh-rsa AAA\n[h]:2222 ssh-ed25519 AAA\n[h]:2223 ecdsa-sha2-nistp256 AAA\n", "h", 2222,
         {"ssh-ed25519", "ssh-rsa"}},
        {"a bracketed port-22 line is not the plain name", "[h]:22 ssh-ed25519 AAA\n", "h", 22, {}},
        {"comma lists", "a,h,b ssh-ed25519 AAA\nab,hh ssh-rsa AAA\n", "h", 22, {"ssh-ed25519"}},
        {"hashed names", hashed_name(salt, "[127.0.0.1]:2222") + " ssh-ed25519 AAA\n" +
                             hashed_name(salt, "127.0.0.2") + " ssh-rsa AAA\n",
         "127.0.0.1", 2222, {"ssh-ed25519"}},
        {"markers and comments are skipped",
         "# h ssh-dss AAA\n@revoked h ssh-rsa AAA\n@cert-authority h ecdsa-sha2-nistp256 AAA\n  h ssh-ed25519 AAA\r\n",
         "h", 22, {"ssh-ed25519"}},
        {"repeats once, blank and broken lines ignored", "h ssh-ed25519 AAA\n\nh\nh ssh-ed25519 BBB\n|1|x|y ssh-rsa A\n",
         "h", 22, {"ssh-ed25519"}},
        {"names are matched as written", "Host ssh-ed25519 AAA\n", "host", 22, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recorded_key_types(c.text, c.host, c.port), c.expect);
    }
}

TEST(KnownHostsTest, PathFromHomeThenUserProfile) {
    const char* home = ::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/h", 1);
    ::setenv("USERPROFILE", "/u", 1);
    EXPECT_EQ(known_hosts_path(), std::filesystem::path("/h/.ssh/known_hosts"));
    ::unsetenv("HOME");
    EXPECT_EQ(known_hosts_path(), std::filesystem::path("/u/.ssh/known_hosts"));
    ::unsetenv("USERPROFILE");
    EXPECT_FALSE(known_hosts_path().has_value());
    // The environment belongs to the whole process, so later tests need HOME back. If it was unset
    // at the start, the unsetenv above has already left it that way.
    if (home) ::setenv("HOME", saved.c_str(), 1);
}

// Code -31 together with a status is shown as the SFTP status, here 2. Without a status the same
// code falls back to the session form.
TEST(SshErrorTextTest, SessionOrSftpKind) {
    EXPECT_EQ(ssh_error_text(-18, std::nullopt, "Authentication failed (username/password)"),
              "[Session(-18)] Authentication failed (username/password)");
    EXPECT_EQ(ssh_error_text(-31, 2ul, "SFTP Protocol Error"), "[SFTP(2)] SFTP Protocol Error");
    // An SFTP status only counts for the SFTP protocol error.
    EXPECT_EQ(ssh_error_text(-9, 2ul, "Timed out waiting on socket"), "[Session(-9)] Timed out waiting on socket");
    EXPECT_EQ(ssh_error_text(-31, std::nullopt, "m"), "[Session(-31)] m");
}

// Accepts connections and never says a word.
class SilentListener {
public:
    // Nothing ever calls accept: the system completes connections from the listen queue, so the
    // client connects and then waits for bytes that do not come. The call sits in the body because
    // port_ is declared after fd_; as an initialiser of fd_ its port would be overwritten by port_
    // = 0.
    SilentListener() { fd_ = test::listen_on_loopback(port_); }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Both threads may reach the library's one-time setup at the same moment, and the count at the end
// proves it ran once. The silent server also makes each of them run into the session time limit.
TEST(SftpClientTest, ASilentServerTimesOutAndConcurrentFirstUploadsInitialiseOnce) {
    SilentListener server;
    NativeUploadPayload p;
    p.provider = "sftp";
    p.endpoint = "sftp://127.0.0.1:" + std::to_string(server.port()) + "/x";
    p.username = "u";
    p.data.assign(4, 1);
    SftpLimits limits;
    limits.session_ms = 2000;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves. The elements are read only after both joins.
    std::vector<std::string> answers(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            auto r = upload_sftp(p, "a.png", limits);
            // The "ok " mark makes an unexpected success show up as a mismatch below.
            answers[i] = r ? "ok " + *r : r.error();
        });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, "SSH 握手失败：[Session(-9)] Timed out waiting on socket");
    EXPECT_EQ(ssh_library_initialisations(), 1);
}

// A peer that sends what `speak` writes on its first connection, then closes it.
class ScriptedPeer {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. The script is moved into the thread because the parameter is gone by
    // then.
    explicit ScriptedPeer(std::function<void(int)> speak) {
        fd_ = test::listen_on_loopback(port_);
        thread_ = std::thread([this, speak = std::move(speak)] {
            const int conn = ::accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before a client came.
            if (conn < 0) return;
            speak(conn);
            // What the client sent is read to its end: closing with it unread would reset
            // the connection and drop what the client has not read yet.
            ::shutdown(conn, SHUT_WR);
            char sink[4096];
            while (::recv(conn, sink, sizeof sink, 0) > 0) {
            }
            ::close(conn);
        });
    }
    // The shutdown wakes an accept that is still waiting, without which the join could hang. The
    // descriptor is closed only after the join, so the thread never uses a number that was closed
    // or given out again.
    ~ScriptedPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Sends `text` until the client goes away, at most `rounds` times.
bool send_over(int fd, const std::string& text, int rounds = 1) {
    // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising SIGPIPE,
    // which would end the test process. A partial send counts as failure as well.
    for (int i = 0; i < rounds; ++i)
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return false;
    return true;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// No password or key is set: the peers in these tests never finish the key exchange, so login is
// not reached.
Result<std::string> upload_to(int port, const SftpLimits& limits = {}) {
    NativeUploadPayload p;
    p.provider = "sftp";
    p.endpoint = "sftp://127.0.0.1:" + std::to_string(port) + "/x";
    p.username = "u";
    p.data.assign(4, 1);
    return upload_sftp(p, "a.png", limits);
}

// The bound has two sides, 1024 lines or 64 KiB, and the rows stand close to it. 1025 lines are
// refused and 1024 pass; 1008 lines of 64 bytes make 64512 bytes, 63 KiB, and stay under both.
TEST(SftpClientTest, WhatPrecedesTheVersionLineIsBounded) {
    const std::string too_much = "SSH 握手失败：服务器在 SSH 版本行之前发送了超过 1024 行或 64 KiB 的内容";
    struct Case {
        const char* what;
        std::function<void(int)> speak;
        bool refused;
    };
    const Case cases[] = {
        // A flood of short lines, and one endless line (the peers stop after 48 and 64 MiB).
        {"lines at full speed", [](int fd) { send_over(fd, repeated("x\r\n", 1024), 16384); }, true},
        {"one endless line", [](int fd) { send_over(fd, std::string(65536, 'a'), 1024); }, true},
        {"1025 lines", [](int fd) { send_over(fd, repeated("x\r\n", 1025)) && send_over(fd, "SSH-2.0-peer\r\n"); }, true},
        // Within the bound the version line is reached: the peer's silence after it fails the key exchange.
        {"1024 lines", [](int fd) { send_over(fd, repeated("x\r\n", 1024)) && send_over(fd, "SSH-2.0-peer\r\n"); }, false},
        {"63 KiB in lines", [](int fd) { send_over(fd, repeated(std::string(63, 'b') + "\n", 1008)) && send_over(fd, "SSH-2.0-p\r\n"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.speak);
        auto r = upload_to(peer.port());
        ASSERT_FALSE(r.ok());
        // The refusal has one exact text. In the other rows only the start is compared, since the
        // session code that follows is not what is being tested.
        if (c.refused)
            EXPECT_EQ(r.error(), too_much);
        else
            EXPECT_NE(r.error().find("SSH 握手失败：[Session("), std::string::npos) << r.error();
    }
}

// With a line every 50 ms the 2000 ms limit on a single wait is never hit, so only the 1000 ms
// total can end this. About 20 lines arrive in that time, far below the 1024 line bound, which
// therefore cannot be the cause either.
TEST(SftpClientTest, TheHandshakeHasOneDeadline) {
    // A line every 50 ms answers every single wait, but the handshake never ends.
    std::atomic<bool> done{false};
    // The flag is declared before the peer, so it outlives the thread that reads it: the peer is
    // destroyed first and joins.
    ScriptedPeer peer([&](int fd) {
        for (int i = 0; i < 200 && !done; ++i) {
            if (!send_over(fd, "wait\r\n")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    SftpLimits limits;
    limits.session_ms = 2000;
    limits.handshake_ms = 1000;
    const auto start = std::chrono::steady_clock::now();
    auto r = upload_to(peer.port(), limits);
    const auto took = std::chrono::steady_clock::now() - start;
    // Set before the first assertion that can return early, so the script stops within a round and
    // the join in the destructor does not wait for the rest of its 10 seconds.
    done = true;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "SSH 握手失败：握手与登录未在 1 秒内完成");
    EXPECT_LT(took, std::chrono::seconds(5));  // a hang guard, not a timing
}

// No server runs here, because each address has to be refused before a connection is tried.
TEST(SftpClientTest, AddressFaults) {
    NativeUploadPayload p;
    p.data.assign(1, 1);
    struct Case {
        const char* endpoint;
        const char* error;
    };
    const Case cases[] = {
        {"  ", "请填写服务地址"},
        {"sftp:///only/path", "SFTP 地址缺少主机名"},
    };
    for (const auto& c : cases) {
        p.endpoint = c.endpoint;
        auto r = upload_sftp(p, "a.png");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << c.endpoint;
    }
    // The bracket of the IPv6 address is never closed, so the address does not parse. Only the
    // fixed start of the message is compared.
    p.endpoint = "sftp://[::1";
    auto bad = upload_sftp(p, "a.png");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("服务地址无效：", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace quorvex::upload
