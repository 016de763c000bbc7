#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/files.h"

namespace quorvex::files {
namespace {

// A pipe has no size to go by, so the buffer grows as data comes in.
Result<std::string> read_pipe(const std::string& data, std::size_t limit) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    Fd read_end(p[0]);
    std::thread writer([&] {
        (void)write_all(p[1], data);  // fails with EPIPE once the reader has stopped
        ::close(p[1]);
    });
    auto r = read_fd(read_end.get(), limit);
    read_end = Fd();
    writer.join();
    return r;
}

TEST(ReadFd, StopsOneByteAfterTheLimit) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string data(70000, 'q');
    struct Case {
        std::size_t limit;
        std::size_t got;
    };
    for (const Case c : {Case{70000, 70000}, Case{69999, 70000}, Case{10, 11}, Case{0, 1}, Case{SIZE_MAX, 70000}}) {
        auto r = read_pipe(data, c.limit);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->size(), c.got) << c.limit;
    }
    char path[] = "/tmp/qvx-read-fd-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_TRUE(write_all(file.get(), data).ok());
    ::unlink(path);
    for (const Case c : {Case{70000, 70000}, Case{65536, 65537}, Case{SIZE_MAX, 70000}}) {
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        auto r = read_fd(file.get(), c.limit);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, data.substr(0, c.got)) << c.limit;
    }
}

TEST(ReadFd, ReportsTheReadError) {
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY));
    auto r = read_fd(dir.get(), 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorvex::files
