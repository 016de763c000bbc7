/*
 * Runs the real inotify stream on temporary folders and checks the notifications that come out.
 * The stream calls its handler on a reader thread, so a Collector stores each notification as a
 * line of text under a mutex and lets the test wait for a given line. To force a race, stall()
 * holds the reader inside the handler while the test changes the folder, and release() lets it
 * meet those changes at once. A Collector is declared before the stream that uses it, so it
 * outlives the handler calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs_notify.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "fsnotify-XXXXXX").string();
        // mkdtemp fills in the X's in place, hence the mutable string. canonical() resolves
        // symlinks in the temp path, so expected lines are built from a resolved path.
        path = fs::canonical(mkdtemp(tmpl.data()));
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// The temporary stream closes at the end of the statement, so both the write and the close are
// done on return.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Notifications as text lines, "kind sub path path...", and a way to wait for one.
class Collector {
public:
    void operator()(const FsNotification& n) {
        std::string line;
        if (const auto* e = std::get_if<FsError>(&n)) {
            line = "error " + e->text;
        } else {
            const auto& ev = std::get<FsEvent>(n);
            line = kind_name(ev.kind);
            // The sub is optional: a new file reads "create /t/a", a rename inside the tree
            // "modify name /t/x /t/y".
            line += ev.sub ? std::string(" ") + sub_name(*ev.sub) : "";
            for (const auto& p : ev.paths) line += " " + p.string();
        }
        // A unique_lock, because the wait below must give up the mutex for the test thread to read
        // lines and call release().
        std::unique_lock lock(mu_);
        lines_.push_back(line);
        cv_.notify_all();
        // Bounded, so a failed test cannot leave the reader stuck for good.
        if (line == stall_line_) cv_.wait_for(lock, 30s, [&] { return !held_; });
    }
    bool wait_for(const std::string& line) {
        std::unique_lock lock(mu_);
        // Searches everything collected so far, so a line that arrived before the call counts too.
        // False after 15 seconds.
        return cv_.wait_for(lock, 15s, [&] {
            for (const auto& l : lines_) if (l == line) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // Makes the reader thread stand still inside the handler, on a change in `dir`, until
    // release().
    bool stall(const fs::path& dir) {
        {
            std::lock_guard lock(mu_);
            held_ = true;
            // Set before the file is made; otherwise its event could pass through the handler
            // before the handler knows where to stop.
            stall_line_ = "create " + (dir / "first").string();
        }
        touch(dir / "first");
        // True means the reader is already parked: it stores the line and starts its wait under
        // one hold of the mutex.
        return wait_for(stall_line_);
    }
    void release() {
        std::lock_guard lock(mu_);
        held_ = false;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool held_ = false;
    std::string stall_line_;
};

TEST(InotifyEventStream, FolderRenamedBeforeItsWatchExistedIsWatchedUnderItsNewName) {
    TempDir t;
    Collector c;
    {
        InotifyEventStream stream([&](const FsNotification& n) { c(n); });
        ASSERT_TRUE(stream.add_root_recursive(t.path).ok());
        ASSERT_TRUE(c.stall(t.path));
        // x is gone before its watch can be set.
        fs::create_directory(t.path / "x");
        touch(t.path / "x" / "early.png");
        fs::rename(t.path / "x", t.path / "y");
        c.release();
        // inotify reports a rename as two events tied by a cookie; they have to come out as one
        // line with both paths.
        EXPECT_TRUE(c.wait_for("modify name " + (t.path / "x").string() + " " + (t.path / "y").string()));
        // Announced as new, so its contents get scanned.
        EXPECT_TRUE(c.wait_for("create " + (t.path / "y").string()));
        // Shows that y is really watched, not merely announced.
        touch(t.path / "y" / "late.png");
        EXPECT_TRUE(c.wait_for("create " + (t.path / "y" / "late.png").string()));
    }
}

TEST(InotifyEventStream, FolderMovedOutWhileTheReaderIsBusyLeavesNoWatches) {
    TempDir t, outside;
    fs::create_directories(t.path / "m" / "sub");
    Collector c;
    InotifyEventStream stream([&](const FsNotification& n) { c(n); });
    ASSERT_TRUE(stream.add_root_recursive(t.path).ok());
    ASSERT_TRUE(c.stall(t.path));
    fs::rename(t.path / "m", outside.path / "m");
    // Queued behind the move, under descriptors that now live outside.
    touch(outside.path / "m" / "sub" / "q.png");
    c.release();
    // Only the old path is named, since the new one lies outside the watched tree.
    ASSERT_TRUE(c.wait_for("modify name " + (t.path / "m").string()));
    // A marker made after q.png: once its line is in, the earlier queued event has been dealt
    // with, so the absence of q.png below means something.
    touch(t.path / "after");
    ASSERT_TRUE(c.wait_for("create " + (t.path / "after").string()));
    for (const auto& line : c.lines()) {
        EXPECT_EQ(line.find("q.png"), std::string::npos) << line;
        EXPECT_EQ(line.find(outside.path.string()), std::string::npos) << line;
    }
}

TEST(InotifyEventStream, WritesIntoOneFileAreCoalesced) {
    TempDir t;
    Collector c;
    InotifyEventStream stream([&](const FsNotification& n) { c(n); });
    ASSERT_TRUE(stream.add_root_recursive(t.path).ok());
    auto file = t.path / "big.png";
    // All writes queue up while the reader stands still, so they fall into one window.
    ASSERT_TRUE(c.stall(t.path));
    // A raw descriptor, because an ofstream would buffer the small writes into fewer large ones.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(write(fd, "0123456789", 10), 10);
    c.release();
    // Still open: only the coalesced modify can report the writes.
    ASSERT_TRUE(c.wait_for("modify data " + file.string()));
    close(fd);
    // A marker again, so that the modify lines are counted only after the close has been reported.
    touch(t.path / "end");
    ASSERT_TRUE(c.wait_for("create " + (t.path / "end").string()));
    int modifies = 0;
    for (const auto& line : c.lines()) modifies += line == "modify data " + file.string();
    // One for the writes, one for the close.
    EXPECT_EQ(modifies, 2);
}

TEST(InotifyEventStream, CanBeDroppedFromItsOwnHandler) {
    TempDir t;
    std::mutex mu;
    std::condition_variable cv;
    bool dropped = false;
    std::unique_ptr<InotifyEventStream> stream;
    stream = std::make_unique<InotifyEventStream>([&](const FsNotification&) {
        std::lock_guard lock(mu);
        if (dropped) return;
        // This destroys the stream on its own reader thread, with the handler still on the stack.
        // A destructor that simply joined the reader would have the thread wait for itself.
        stream.reset();
        dropped = true;
        cv.notify_all();
    });
    ASSERT_TRUE(stream->add_root_recursive(t.path).ok());
    touch(t.path / "a");
    std::unique_lock lock(mu);
    // The wait gives up mu while it sleeps, which the handler needs to take before it can drop the
    // stream.
    EXPECT_TRUE(cv.wait_for(lock, 15s, [&] { return dropped; }));
}

TEST(InotifyEventStream, RootErrorsAndRootsGivenWithATrailingSlash) {
    TempDir t;
    touch(t.path / "file");
    Collector c;
    InotifyEventStream stream([&](const FsNotification& n) { c(n); });
    auto missing = stream.add_root_recursive(t.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto file = stream.add_root_recursive(t.path / "file");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Not a directory (os error 20)");
    fs::create_symlink(t.path, t.path / "link");
    // A symlink is refused as a root even though it points to a folder.
    EXPECT_FALSE(stream.add_root_recursive(t.path / "link").ok());

    ASSERT_TRUE(stream.add_root_recursive(t.path.string() + "/").ok());
    touch(t.path / "n.png");
    // The trailing slash of the root must not show up as a double slash in reported paths.
    EXPECT_TRUE(c.wait_for("create " + (t.path / "n.png").string()));
}

}  // namespace
}  // namespace quorvex::platform
