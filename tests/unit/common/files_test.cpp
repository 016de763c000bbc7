/*
 * Checks the file helpers against a real temporary folder: creating new files, writing, replacing
 * through a temporary file beside the target, and rewriting in place. Failures are provoked for
 * real, with a file-size limit, /dev/full, missing folders and removed permissions. After a
 * failure the tests look at both the error text and what is left in the folder. Limits, umask and
 * permissions are put back straight after the call under test, since later steps and the cleanup
 * depend on them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "common/files.h"
#include "common/os_error.h"

namespace quorvex::files {
namespace {

namespace fs = std::filesystem;

// Runs `fn` with writes past `limit` bytes failing (EFBIG instead of SIGXFSZ).
template <typename F>
auto with_file_size_limit(rlim_t limit, F fn) {
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so nothing but `fn` runs while it is in force.
    auto result = fn();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    return result;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char tmpl[] = "/tmp/quorvex-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // A test that stopped early may have left the folder read-only, and then its contents
        // could not be removed. The error code overloads keep the cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st;
        // lstat looks at the name itself, so a link would not be followed.
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Names in the folder other than `except`.
    int other_entries(const std::string& except) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != except) ++n;
        return n;
    }
    fs::path dir_;
};

TEST_F(FilesTest, CreateNewSetsTheModeRegardlessOfUmask) {
    // This mask would cut 0644 down to 0600 at open, so the full mode has to be set on the file
    // separately.
    const mode_t old = ::umask(077);
    auto fd = create_new(dir_ / "a.png", 0644);
    ::umask(old);
    ASSERT_TRUE(fd.ok()) << fd.error();
    EXPECT_EQ(mode_of(dir_ / "a.png"), 0644u);
}

TEST_F(FilesTest, CreateNewRefusesAnExistingNameAndADanglingLink) {
    ASSERT_TRUE(write_new(dir_ / "taken", "old", 0600).ok());
    auto again = create_new(dir_ / "taken", 0600);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), os_error_text(EEXIST));
    EXPECT_EQ(*read_all(dir_ / "taken"), "old");

    // A link to nothing still occupies its name. Following it would create "nowhere", which the
    // last check rules out.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link");
    auto through_link = create_new(dir_ / "link", 0600);
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error(), os_error_text(EEXIST));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FilesTest, WriteNewWritesEverythingAndRemovesAPartialFile) {
    const std::string big(3 << 20, 'x');
    ASSERT_TRUE(write_new(dir_ / "big", big, 0600).ok());
    EXPECT_EQ(*read_all(dir_ / "big"), big);

    // A file-size limit makes the write fail half way: the created name must not stay.
    auto partial = with_file_size_limit(4096, [&] { return write_new(dir_ / "partial", big, 0600); });
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error(), os_error_text(EFBIG));
    EXPECT_FALSE(fs::exists(dir_ / "partial"));

    // The parent folder is missing, and it is not created on the way.
    auto missing = write_new(dir_ / "no" / "such", "x", 0600);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(FilesTest, WriteAllReportsTheFailingWrite) {
    // Opening this device works, but each write to it fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Fd owned(fd);
    auto w = write_all(fd, "data");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), os_error_text(ENOSPC));
}

TEST_F(FilesTest, ACalledOffWriteStopsBetweenPieces) {
    // The reader raises the flag as soon as the first bytes arrive, then drains the pipe;
    // the writer has to stop long before the 64 MiB are through.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    cancel::Flag flag;
    std::size_t received = 0;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
            // Raised on every pass, which is harmless, as the flag only has to be up after the
            // first bytes. Reading goes on, so the writer is never stopped by a full pipe and has
            // to notice the flag.
            flag.raise();
        }
    });
    const std::string big(64 << 20, 'x');
    auto w = write_all(write_end.get(), big, &flag);
    // Closing the write end gives the reader its end of file; without it the join would wait
    // forever.
    write_end = Fd();
    reader.join();
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), cancel::kCancelledText);
    EXPECT_GT(received, 0u);
    // Half is a generous bound: it leaves room for what passes between the raise and the writer's
    // next look at the flag.
    EXPECT_LT(received, big.size() / 2);

    // Unraised, or without a flag, it is the plain write.
    cancel::Flag quiet;
    ASSERT_TRUE(write_new(dir_ / "whole", "", 0600).ok());
    {
        const int fd = ::open((dir_ / "whole").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Fd owned(fd);
        // Both writes use one descriptor, so "tail" must follow directly after the 64 MiB.
        ASSERT_TRUE(write_all(fd, big, &quiet).ok());
        ASSERT_TRUE(write_all(fd, "tail", nullptr).ok());
    }
    EXPECT_EQ(*read_all(dir_ / "whole"), big + "tail");
}

TEST_F(FilesTest, ReplaceCreatesWithTheNewModeAndKeepsAnExistingMode) {
    const fs::path p = dir_ / "app-profile.json";
    ASSERT_TRUE(replace_atomically(p, "{\"v\":1}", 0600).ok());
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(*read_all(p), "{\"v\":1}");

    // From here on the target exists, so its 0664 has to win over the 0600 passed in the next
    // call.
    ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
    ASSERT_TRUE(replace_atomically(p, "{\"v\":2}", 0600).ok());
    EXPECT_EQ(mode_of(p), 0664u);
    EXPECT_EQ(*read_all(p), "{\"v\":2}");
    EXPECT_EQ(other_entries("app-profile.json"), 0);
}

TEST_F(FilesTest, FailedReplaceLeavesTheOriginalAndNoTempFile) {
    // A folder at the target's name: the rename fails after the temp file was written.
    const fs::path folder = dir_ / "app-profile.json";
    fs::create_directory(folder);
    auto r = replace_atomically(folder, "new", 0600);
    ASSERT_FALSE(r.ok());
    // rename refuses to put a file over a folder with EISDIR, and by then the temporary file
    // exists and must be removed.
    EXPECT_EQ(r.error(), os_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(other_entries("app-profile.json"), 0);

    // A folder that cannot take a temp file: the original is untouched.
    const fs::path p = dir_ / "keep.json";
    ASSERT_TRUE(write_new(p, "original", 0644).ok());
    // Root passes the permission check, so the refusal could not be provoked.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        auto denied = replace_atomically(p, "new", 0600);
        // Write permission comes back before the assertions, because the steps below need to
        // create files in this folder again.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error(), os_error_text(EACCES));
        EXPECT_EQ(*read_all(p), "original");
    }
    // A write that fails half way: the original stays, the temp file goes.
    {
        const std::string big(1 << 20, 'y');
        auto failed = with_file_size_limit(4096, [&] { return replace_atomically(p, big, 0600); });
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), os_error_text(EFBIG));
        EXPECT_EQ(*read_all(p), "original");
        EXPECT_EQ(other_entries("keep.json"), 1);  // the folder app-profile.json only
    }
    // With the parent missing, not even the temporary file can be made.
    auto nowhere = replace_atomically(dir_ / "missing" / "x.json", "new", 0600);
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), os_error_text(ENOENT));
    EXPECT_EQ(*read_all(p), "original");
}

TEST_F(FilesTest, ReadAllReportsTheOsError) {
    auto r = read_all(dir_ / "absent");
    ASSERT_FALSE(r.ok());
    // Spelled out instead of built with os_error_text, which pins the format of the text too.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(write_new(dir_ / "empty", "", 0600).ok());
    // An empty file is a success with empty content, not an error.
    EXPECT_EQ(*read_all(dir_ / "empty"), "");
}

TEST_F(FilesTest, ModeAfterUmaskIsWhatOpenWouldGive) {
    for (const mode_t mask : {022, 077, 0, 027}) {
        const mode_t old = ::umask(mask);
        // Asked while the mask is in force, the same one the open below is subject to.
        const mode_t got = mode_after_umask(0666);
        // Each mask needs its own name, as O_EXCL refuses an existing one. The number is decimal:
        // 022 gives "probe-18".
        const fs::path probe = dir_ / ("probe-" + std::to_string(mask));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ::umask(old);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(got, mode_of(probe)) << std::oct << mask;
        // For example, 0666 under mask 027 leaves 0640.
        EXPECT_EQ(got, 0666u & ~mask) << std::oct << mask;
    }
}

TEST_F(FilesTest, TempNamesAreRecognisablyOurs) {
    // Two calls for one target must differ, so that two replacements in one process do not share a
    // temporary file.
    const fs::path one = temp_path_beside(dir_ / "a.png"), two = temp_path_beside(dir_ / "a.png");
    EXPECT_NE(one, two);
    // The same folder means the same file system, which rename needs.
    EXPECT_EQ(one.parent_path(), dir_);
    // rfind from position 0 is a prefix test; the part after the process id is left open.
    EXPECT_EQ(one.filename().native().rfind(".a.png.quorvex-tmp-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_TRUE(is_temp_file_name(one.filename().native()));
    // The accepted form is a dot, a name of at least one character, the marker, digits, a dash and
    // digits up to the end. In the second case the name contains the marker as well, and the
    // ending is what decides.
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {".a.png.quorvex-tmp-12-3", true},
        {".a.quorvex-tmp-1-2.png.quorvex-tmp-12-3", true},
        {".\xff.quorvex-tmp-1-0", true},
        {"a.png.quorvex-tmp-12-3", false},   // not hidden
        {"..quorvex-tmp-12-3", false},       // no name of its own
        {".a.png.tmp-12-3-99", false},       // another program's form
        {".a.png.quorvex-tmp-12", false},
        {".a.png.quorvex-tmp-12-", false},
        {".a.png.quorvex-tmp--3", false},
        {".a.png.quorvex-tmp-12-3x", false},
        {".a.png.quorvex-tmp-12-3-4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temp_file_name(c.name), c.ours) << c.name;
}

TEST_F(FilesTest, RewriteInPlaceOnlyWhereNoTempFileCanBeMade) {
    const fs::path p = dir_ / "list.txt";
    ASSERT_TRUE(write_new(p, "old old old\n", 0666).ok());
    // The inode number tells the two ways apart: a rename puts a new file under the name, a
    // rewrite keeps the old one.
    struct stat before;
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    ASSERT_TRUE(replace_or_rewrite_in_place(p, "new\n", 0600).ok());
    struct stat after;
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a writable folder: replaced by rename
    EXPECT_EQ(*read_all(p), "new\n");
    EXPECT_EQ(other_entries("list.txt"), 0);
    // Placed after the half that works for any user, so root still runs the replacement by rename.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    // The folder takes no new names now, but the file itself is still writable by its owner, so
    // its content can be changed.
    auto in_place = replace_or_rewrite_in_place(p, "in place\n", 0600);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_TRUE(in_place.ok()) << in_place.error();
    struct stat later;
    ASSERT_EQ(::stat(p.c_str(), &later), 0);
    EXPECT_EQ(later.st_ino, after.st_ino);
    // The new text is shorter or longer than the old one at will, so nothing of the former content
    // may remain after it.
    EXPECT_EQ(*read_all(p), "in place\n");
}

}  // namespace
}  // namespace quorvex::files
