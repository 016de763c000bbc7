/*
 * Checks reads that are bounded by a limit, from descriptors and from paths, and the lookup of a
 * descriptor's path. Temporary files stand for sources with a known size, pipes for those without.
 * Since a reader may stop before the writer is done, the pipe tests write from a second thread and
 * run with SIGPIPE ignored, so that the late write fails instead of ending the process.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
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
    // 70000 bytes are more than a Linux pipe holds by default (65536), so writing on the reading
    // thread would block for good.
    std::thread writer([&] {
        (void)write_all(p[1], data);  // fails with EPIPE once the reader has stopped
        ::close(p[1]);
    });
    auto r = read_fd(read_end.get(), limit);
    // Closed before the join: a writer still blocked on the full pipe then gets its error and
    // ends. Joined first, it would never finish.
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
    // One byte beyond the limit lets a caller tell "exactly at the limit" from "longer": 69999
    // gives 70000 bytes, 10 gives 11. SIZE_MAX checks that adding the extra byte does not wrap
    // round to zero.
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
        // Reading starts at the descriptor's offset, which the write or the previous case left
        // further on.
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        auto r = read_fd(file.get(), c.limit);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, data.substr(0, c.got)) << c.limit;
    }
}

TEST(ReadFd, ReportsTheReadError) {
    // A folder can be opened for reading, but read on it fails with EISDIR, which is error 21.
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY));
    auto r = read_fd(dir.get(), 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

// The size on the descriptor decides before anything is read; what has no size to go by
// (a pipe) is refused once it proves longer.
TEST(ReadFdWithin, RefusesPastTheLimitBeforeReading) {
    ::signal(SIGPIPE, SIG_IGN);
    char path[] = "/tmp/qvx-read-within-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_TRUE(write_all(file.get(), "0123456789").ok());
    // The limit is inclusive: ten bytes pass at 10 and are refused at 9.
    for (const auto& [limit, ok] : {std::pair{std::uint64_t{10}, true}, std::pair{std::uint64_t{9}, false}}) {
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        auto r = read_fd_within(file.get(), limit, "too large");
        if (ok) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, "0123456789");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "too large");
            EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0);  // nothing was read
        }
    }
    // A sparse file far past the limit, by path and as bytes.
    ASSERT_EQ(::ftruncate(file.get(), off_t{1} << 40), 0);
    // The file now claims 1 TiB against a limit of 1 MiB.
    auto bytes = read_file_bytes_within(path, 1 << 20, "too large");
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "too large");
    ::unlink(path);
    // The name was unlinked just above, so the open itself fails and its error comes back, not the
    // "too large" text.
    auto missing = read_file_within(path, 10, "too large");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // The same inclusive limit on a pipe: 70000 bytes pass and one more is refused.
    for (const auto& [size, ok] : {std::pair{std::size_t{70000}, true}, std::pair{std::size_t{70001}, false}}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        Fd read_end(p[0]);
        const std::string data(size, 'q');
        std::thread writer([&] {
            (void)write_all(p[1], data);
            ::close(p[1]);
        });
        auto r = read_fd_within(read_end.get(), 70000, "too large");
        read_end = Fd();
        writer.join();
        EXPECT_EQ(r.ok(), ok) << size;
        if (!ok) {
            EXPECT_EQ(r.error(), "too large");
        }
    }
}

TEST(ReadFdWithin, AFifoDoesNotBlockTheOpen) {
    char dir[] = "/tmp/qvx-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/f.png";
    // A plain open of a FIFO for reading waits until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = read_file_within(fifo, 10, "too large");  // no writer: at its end at once
    ::unlink(fifo.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "");
}

TEST(FdPath, WhereTheLinksLed) {
    char dir[] = "/tmp/qvx-fd-path-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/target", link = std::string(dir) + "/link";
    Fd made(::open(target.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Opened through the link, so the expected path is the target's and not the name that was
    // passed to open.
    Fd opened(::open(link.c_str(), O_RDONLY));
    auto where = fd_path(opened.get());
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Fd a(p[0]), b(p[1]);
    // A pipe has no name in the file system, hence no path.
    EXPECT_EQ(fd_path(a.get()), std::nullopt);
    ::unlink(link.c_str());
    ::unlink(target.c_str());
    ::rmdir(dir);
    // Checked only after the names are removed, so a failure here leaves no files behind.
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->native(), target);
}

}  // namespace
}  // namespace quorvex::files
