/*
 * Checks the FTP client at two levels. The reply tests join an FtpConnection to a socketpair and
 * play the server by writing raw bytes to the other end, so every split, limit and time-out is
 * under the test's control. The upload tests run upload_ftp against FakeFtp, which serves one
 * session on its own thread and keeps the command lines and stored bytes for comparison. Where a
 * test starts a thread, it joins it before a failing assertion can leave the scope.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "upload/ftp.h"

namespace quorvex::upload {
namespace {

// One end of a socketpair as the control connection, the other for the test to write.
struct Pair {
    // The end the test writes to. It owns its descriptor, so replacing it closes the socket.
    files::Fd peer;
    // Optional because adopt() returns a result that can fail, so the connection can only be put
    // in place in the constructor body.
    std::optional<FtpConnection> conn;
    // Tests that wait for a time-out pass a short one here; the others keep the client's own
    // default.
    explicit Pair(std::chrono::milliseconds reply_timeout = kFtpControlTimeout) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = files::Fd(fds[1]);
        auto c = FtpConnection::adopt(files::Fd(fds[0]), reply_timeout);
        EXPECT_TRUE(c.ok());
        conn.emplace(std::move(*c));
    }
    // Writes from the test's own thread before anything reads, so the bytes have to fit the socket
    // buffer. Longer input needs a writer thread, as in BoundsOfOneReply.
    void send(const std::string& bytes) { ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // The reader still gets the bytes already queued and meets the end of the stream after them.
    void hang_up() { peer = files::Fd(); }
    // MSG_DONTWAIT gives an empty string when nothing has arrived, where a plain recv would block
    // the test for good.
    std::string received() {
        char buf[256];
        ssize_t n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
    }
};

// A reply ends at the first line with a code followed by a space or by nothing. A line that starts
// with a space or has a dash after the code only continues it. Accepted text keeps its inner line
// breaks but loses the last one, while the refusal of a bad code quotes the line with its ending.
// In the \xc3\xa9 case the third byte is the first half of a two-byte character, so the code
// cannot be cut off there as text.
TEST(FtpReply, ReaderTable) {
    struct Case {
        std::string bytes;
        bool close_after;
        std::string want;  // "code|text" or the error text
    } cases[] = {
        {"220 pyftpdlib 1.5.7 ready.\r\n", false, "220|220 pyftpdlib 1.5.7 ready."},
        {"220-a\r\n220-b\r\n220 c\r\n", false, "220|220-a\r\n220-b\r\n220 c"},
        {"220-a\r\n 220 not yet\r\n220-still not\r\n220 end\r\n", false,
         "220|220-a\r\n 220 not yet\r\n220-still not\r\n220 end"},
        {"+22 plus\r\n", false, "22|+22 plus"},
        {"230\r\n", false, "230|230"},
        {"230\n", false, "230|230"},
        {"22", true, "FTP 返回了无效响应"},
        {"", true, "FTP 返回了无效响应"},
        {"220-a\r\n220-b\r\n", true, "FTP 返回了无效响应"},
        {"22\xc3\xa9 x\r\n", false, "FTP 响应无效：22\xc3\xa9 x\r\n"},
        {"2x0 no\r\n", false, "FTP 响应无效：2x0 no\r\n"},
        {"-20 no\r\n", false, "FTP 响应无效：-20 no\r\n"},
    };
    for (const Case& c : cases) {
        Pair p;
        p.send(c.bytes);
        // Cut-off replies need the end of the stream to fail at once; with the peer open the
        // reader would wait for its time-out and report that error.
        if (c.close_after) p.hang_up();
        auto r = ftp_read_reply(*p.conn);
        std::string got = r ? std::to_string(r->code) + "|" + r->text : r.error();
        EXPECT_EQ(got, c.want) << c.bytes;
    }
}

// One write carries three replies, and each read must return exactly one and leave the rest for
// the next. The first reply takes 11 bytes, so the 8192-byte line after it runs to offset 8203,
// past the end of the first fill.
TEST(FtpReply, BufferCarriesLongLinesAndFollowingReplies) {
    Pair p;
    // A line of the longest length allowed, starting part-way into the 8 KiB buffer, so it
    // spans two fills of it.
    const std::string long_text = "250 " + std::string(kFtpMaxLineBytes - 6, 'x');
    p.send("200 short\r\n" + long_text + "\r\n331 next\r\n");
    auto first = ftp_read_reply(*p.conn);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->text, "200 short");
    // Part of this reply was probably already taken from the socket by the first read, so bytes
    // left in the buffer have to survive between calls.
    auto a = ftp_read_reply(*p.conn);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->text, long_text);
    auto b = ftp_read_reply(*p.conn);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->code, 331);
    EXPECT_EQ(b->text, "331 next");
}

TEST(FtpReply, BoundsOfOneReply) {
    // Builds n lines in all: n - 1 continuation lines and the closing one, which is why the loop
    // starts at 1. With n = 65 and width 10 that is 64 * 16 + 9 = 1033 bytes, so only the line
    // count can be exceeded.
    const auto lines = [](std::size_t n, std::size_t width) {
        std::string out;
        for (std::size_t i = 1; i < n; ++i) out += "220-" + std::string(width, 'l') + "\r\n";
        return out + "220 end\r\n";
    };
    // Sixteen lines of 4000 bytes and a closing line that brings the reply to `total` bytes.
    const auto bytes = [](std::size_t total) {
        std::string out;
        // Each line is 4 + 3994 + 2 = 4000 bytes, which keeps it below the line limit.
        for (int i = 0; i < 16; ++i) out += "220-" + std::string(4000 - 6, 'l') + "\r\n";
        // The 6 is the code, the space and the line ending. For 65536 bytes the filler is 65536 -
        // 64000 - 6 = 1530, and the reply has 17 lines, so neither of the other two limits gets in
        // the way.
        return out + "220 " + std::string(total - out.size() - 6, 'e') + "\r\n";
    };
    // Each limit is tried at its exact value and one past it. The line limit counts the line
    // ending: 4 + (8192 - 6) + 2 is 8192 and passes, one more filler byte is refused.
    struct Case {
        std::string name, bytes;
        bool ok;  // else the bound's text
        std::string_view refusal;
    } cases[] = {
        {"a line of 8 KiB", "220 " + std::string(kFtpMaxLineBytes - 6, 'x') + "\r\n", true, {}},
        {"one byte more", "220 " + std::string(kFtpMaxLineBytes - 5, 'x') + "\r\n", false, kFtpLineTooLongText},
        {"a long line inside a reply", "220-a\r\n220-" + std::string(kFtpMaxLineBytes, 'x') + "\r\n220 b\r\n", false,
         kFtpLineTooLongText},
        {"64 lines", lines(kFtpMaxReplyLines, 10), true, {}},
        {"65 lines", lines(kFtpMaxReplyLines + 1, 10), false, kFtpReplyTooLongText},
        {"64 KiB", bytes(kFtpMaxReplyBytes), true, {}},
        {"64 KiB and one byte", bytes(kFtpMaxReplyBytes + 1), false, kFtpReplyTooLongText},
    };
    for (const Case& c : cases) {
        Pair p;
        // From a thread: the longer cases do not fit the socket's buffer at once.
        std::thread writer([&] { (void)::send(p.peer.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL); });
        auto r = ftp_read_reply(*p.conn);
        p.hang_up();
        writer.join();
        // Checked only after the join, because ASSERT returns from the test and destroying a
        // thread that is still joinable ends the process.
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(r->code, 220) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.refusal) << c.name;
        }
    }
}

// Nothing is ever sent, so the read runs into the 100 ms limit. The error is the bare system text,
// and callers such as the upload put their own prefix before it.
TEST(FtpReply, ReadTimeoutIsTheSystemTextAlone) {
    Pair p(std::chrono::milliseconds(100));
    auto r = ftp_read_reply(*p.conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Resource temporarily unavailable (os error 11)");
}

// Bytes that keep coming, each well within any per-read time-out, do not stretch the
// reply: it has to be whole by the deadline counted from the command.
TEST(FtpReply, TheTimeOutCoversTheWholeReplyFromTheCommand) {
    using namespace std::chrono;
    Pair p(milliseconds(800));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        char request[64];
        (void)::recv(p.peer.get(), request, sizeof request, 0);  // the command
        // Opens a continuation line that gets no line ending, so the reply stays unfinished
        // however many bytes follow.
        const std::string greeting = "220-";
        (void)::send(p.peer.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
        // Lasts about 10 s unless stopped. A limit that restarted with each byte would hold out
        // that long and break the 5 s bound below.
        for (int i = 0; i < 100 && !stop; ++i) {
            std::this_thread::sleep_for(milliseconds(100));
            (void)::send(p.peer.get(), "x", 1, MSG_NOSIGNAL);
        }
    });
    const auto start = steady_clock::now();
    auto r = ftp_command(*p.conn, "NOOP");
    // Taken before the join, so the trickling thread's last sleep is not counted.
    const auto took = steady_clock::now() - start;
    stop = true;
    trickle.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Resource temporarily unavailable (os error 11)");
    // Leaves 50 ms of slack under the 800 ms deadline for clock and timer rounding.
    EXPECT_GE(took, milliseconds(750));
    EXPECT_LT(took, seconds(5));
}

TEST(FtpReply, CommandWritesTextAndCrLf) {
    Pair p;
    // Queued before the command is sent, which lets one thread play both sides; it works because
    // the command does not discard input that is already waiting.
    p.send("200 Type set to: Binary.\r\n");
    auto r = ftp_command(*p.conn, "TYPE I");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, 200);
    EXPECT_EQ(p.received(), "TYPE I\r\n");
}

// The port is the fifth number times 256 plus the sixth, so 195,80 gives 49920 + 80 = 50000. An
// opening or closing bracket may stand on either side and the last may be missing, but a list with
// no brackets is refused. Exactly six numbers must remain after the pieces that are not numbers
// are dropped: seven pieces with one x pass, six pieces with one x do not. 65535 is accepted as a
// number and 70000 is not.
TEST(FtpPassive, PortTable) {
    struct Case {
        std::string text;
        int port;  // -1: refused
    } cases[] = {
        {"227 Entering passive mode (127,0,0,2,117,53).", 117 * 256 + 53},
        {"227 Entering Passive Mode (10,0,0,5,195,80)", 50000},
        {"227 x ( 127 , 0 , 0 , 1 , 1 , 2 ", 258},
        {"227 x )127,0,0,1,0,21(", 21},
        {"227 (1,2,3,4,256,1)", 1},           // 256*256 wraps in 16 bits
        {"227 (1,2,3,4,65535,65535)", 65279},  // (65535*256 + 65535) mod 65536
        {"227 (127,0,x,0,1,5,7)", 5 * 256 + 7},  // the piece that is not a number is dropped
        {"227 Entering Passive Mode 127,0,0,1,117,48", -1},
        {"227 (127,0,0,1,117)", -1},
        {"227 (127,0,0,x,1,117)", -1},
        {"227 (127,0,0,1,70000,1)", -1},
        {"227 (1,2,3,4,5,6,7)", -1},
    };
    for (const Case& c : cases) {
        auto r = ftp_passive_port(c.text);
        if (c.port < 0) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), "FTP 被动模式响应无效：" + c.text);
        } else {
            ASSERT_TRUE(r.ok()) << c.text << " " << r.error();
            EXPECT_EQ(*r, c.port) << c.text;
        }
    }
}

// A small FTP server on 127.0.0.1 for whole uploads: logs command lines, announces a
// loopback address nothing listens on, and either reads the data or never does.
class FakeFtp {
public:
    // Both sockets listen before the thread starts, so port() is valid at once and an early client
    // waits in the backlog.
    explicit FakeFtp(bool read_data) : read_data_(read_data) {
        control_ = listen_on(control_port_);
        data_ = listen_on(data_port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Waits for the session to end, which takes a client that connects and then quits or hangs up.
    // The sockets are members and stay open until the thread is done with them.
    ~FakeFtp() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return control_port_; }
    std::vector<std::string> lines;
    std::string stored;

private:
    // Binding to port 0 lets the kernel pick a free one, and getsockname then tells which, so
    // parallel test runs do not collide.
    static files::Fd listen_on(std::uint16_t& port) {
        files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }
    void say(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

    void serve() {
        files::Fd c(::accept(control_.get(), nullptr, nullptr));
        say(c.get(), "220 fake\r\n");
        // TCP keeps no message borders: a command may come in pieces or together with the next, so
        // what follows the line ending stays here for the next round.
        std::string pending;
        char buf[4096];
        for (;;) {
            std::size_t nl;
            while ((nl = pending.find("\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
                if (n <= 0) return;
                pending.append(buf, std::size_t(n));
            }
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 2);
            lines.push_back(line);
            // For a verb without arguments find returns npos, and substr then takes the whole
            // line.
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") say(c.get(), "331 pass\r\n");
            else if (verb == "PASS") say(c.get(), "230 in\r\n");
            else if (verb == "TYPE") say(c.get(), "200 binary\r\n");
            else if (verb == "CWD") say(c.get(), "250 there\r\n");
            else if (verb == "PASV")
                say(c.get(), "227 Entering Passive Mode (127,0,0,9," + std::to_string(data_port_ / 256) + "," +
                                 std::to_string(data_port_ % 256) + ")\r\n");
            else if (verb == "STOR") {
                // Blocks until the client opens the data connection, before 150 is sent. A client
                // that waited for 150 before connecting would hang here.
                files::Fd d(::accept(data_.get(), nullptr, nullptr));
                say(c.get(), "150 go\r\n");
                // The data connection stays open but unread, so the socket buffers fill up and the
                // client's send stalls instead of failing at once.
                if (!read_data_) {
                    // Never reads; waits for the client to give up and hang up.
                    while (::recv(c.get(), buf, sizeof buf, 0) > 0) {
                    }
                    return;
                }
                // The client marks the end of the file by closing the data connection, so 226 can
                // only follow once recv returns 0.
                ssize_t n;
                while ((n = ::recv(d.get(), buf, sizeof buf, 0)) > 0) stored.append(buf, std::size_t(n));
                say(c.get(), "226 done\r\n");
            } else if (verb == "QUIT") {
                say(c.get(), "221 bye\r\n");
                return;
            } else say(c.get(), "500 what\r\n");
        }
    }

    bool read_data_;
    std::uint16_t control_port_ = 0, data_port_ = 0;
    files::Fd control_, data_;
    std::thread thread_;
};

NativeUploadPayload ftp_payload(std::uint16_t port, std::size_t size) {
    NativeUploadPayload p;
    p.provider = "ftp";
    p.endpoint = "127.0.0.1";
    p.port = port;
    p.username = "u";
    p.secret = "p";
    p.data.resize(size);
    // The pattern repeats every 256 bytes (i = 37 gives 259, stored as 3), so lost or shifted data
    // shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) p.data[i] = std::uint8_t(i * 7);
    return p;
}

TEST(FtpUpload, DataGoesToTheControlPeerNotTheAnnouncedHost) {
    auto p = ftp_payload(0, 100000);
    std::vector<std::string> lines;
    std::string stored;
    {
        // The inner scope joins the server thread before the copies are compared.
        FakeFtp server(true);
        p.port = server.port();
        auto link = upload_ftp(p, "d/a b.png");
        ASSERT_TRUE(link.ok()) << link.error();
        EXPECT_EQ(*link, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/d/a%20b.png");
        lines = server.lines;
        stored = server.stored;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "CWD d", "PASV", "STOR a b.png", "QUIT"}));
    EXPECT_EQ(stored, std::string(p.data.begin(), p.data.end()));
}

TEST(FtpUpload, StalledTransferEndsWithTheSendTimeout) {
    FakeFtp server(false);
    // 64 MiB is far more than the socket buffers hold, so the send has to block and run into the 2
    // s limit.
    auto p = ftp_payload(server.port(), 64u << 20);
    FtpOptions options;
    options.data_timeout = std::chrono::seconds(2);
    auto link = upload_ftp(p, "a.png", options);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error(), "FTP 上传中断：Resource temporarily unavailable (os error 11)");
}

// Each refusal has its own text, which a failed connection to port 1 would not give. Line breaks
// in the user name or password are refused because FTP ends a command at the line break, so
// "u\r\nDELE x" would send a second command.
TEST(FtpUpload, RefusedBeforeConnecting) {
    struct Case {
        std::string endpoint, username, secret, want;
    } cases[] = {
        {"  ", "u", "p", "请填写服务地址"},
        {"file:///x", "u", "p", "FTP 地址缺少主机名"},
        {"127.0.0.1", "u\r\nDELE x", "p", "FTP 登录失败：用户名或密码不能包含换行符"},
        {"127.0.0.1", "u", "p\nQUIT", "FTP 登录失败：用户名或密码不能包含换行符"},
    };
    for (const Case& c : cases) {
        auto p = ftp_payload(1, 1);
        p.endpoint = c.endpoint;
        p.username = c.username;
        p.secret = c.secret;
        auto r = upload_ftp(p, "a.png");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.want);
    }
    // No segment at all, from the endpoint nor the key.
    auto r = upload_ftp(ftp_payload(1, 1), "/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "FTP 远端文件名为空");
}

}  // namespace
}  // namespace quorvex::upload
