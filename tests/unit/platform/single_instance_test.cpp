/*
 * Checks that a single holder at a time gets the instance lock of a folder, that a launch sent to
 * its socket is taken only from the expected user, and that the folder itself is private. For the
 * socket a forked child sends the launch while the parent accepts and serves the connection. Other
 * tests check which folder a given environment leads to and which existing folders are refused.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

struct Folder {
    explicit Folder(mode_t mode) {
        char tmpl[] = "/tmp/qv-instance-XXXXXX";
        // mkdtemp creates the folder as 0700. The mode is set by chmod afterwards, which the umask
        // does not affect.
        path = ::mkdtemp(tmpl);
        ::chmod(path.c_str(), mode);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// Accepts one launch connection made by a child process and serves it; answers whether
// the launch was taken.
bool launch_from_child(const fs::path& folder, const InstanceLock& lock, uid_t child_uid) {
    // The child leaves through _exit alone: returning into the test would run ~Folder and delete
    // the folder the parent still uses.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The uid changes before anything is sent, since the sender's uid is what gets judged.
        // Exit code 3 means the switch failed, 4 that sending failed.
        if (child_uid != ::getuid() && ::setresuid(child_uid, child_uid, child_uid) != 0) ::_exit(3);
        ::_exit(send_launch(folder, {"quorvex", "--minimized"}, "/") ? 0 : 4);
    }
    pollfd p{lock.listen.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    files::Fd conn(::accept4(lock.listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    bool shown = false;
    // The uid passed is the one to accept; the callback runs only when the launch is taken, so
    // shown is the answer.
    serve_launch_connection(std::move(conn), ::getuid(), [&] { shown = true; });
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Holds for a refused launch too: the sender still exits with 0, so its status does not tell
    // whether it was heard.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return shown;
}

TEST(SingleInstance, OnlyOurOwnUidIsHeard) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // 0711 lets another user reach the socket by name. With the socket opened to everyone below,
    // file modes do not stop the connection and the uid check has to decide.
    Folder f(0711);
    auto lock = take_instance_lock(f.path);
    ASSERT_TRUE(lock.ok()) << lock.error();
    ASSERT_TRUE(lock->has_value());
    ::chmod((f.path / "instance.sock").c_str(), 0777);
    EXPECT_FALSE(launch_from_child(f.path, **lock, 65534));
    EXPECT_TRUE(launch_from_child(f.path, **lock, ::getuid()));
}

TEST(SingleInstance, SecondLockFailsAndReleaseLetsTheNextTake) {
    Folder f(0700);
    auto first = take_instance_lock(f.path);
    ASSERT_TRUE(first.ok() && first->has_value());
    auto second = take_instance_lock(f.path);
    ASSERT_TRUE(second.ok()) << second.error();
    // A lock held elsewhere is no error: the result is ok, but the optional inside it is empty.
    EXPECT_FALSE(second->has_value());
    // Resets the optional inside the result, which destroys the lock and so releases it.
    first->reset();
    auto third = take_instance_lock(f.path);  // the stale socket is replaced
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(third->has_value());
}

DirsEnvironment env_of(std::map<std::string, std::string> vars) {
    // vars is captured by value because the lambda outlives this call. The second lookup finds
    // nothing, which leaves vars as the only source.
    return DirsEnvironment{
        [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [] { return std::optional<std::string>(); },
    };
}

TEST(SingleInstance, FolderFallsBackToThePrivateCacheFolder) {
    Folder run(0700);
    const std::string cache = "/home/u/.cache/com.quorvex.desktop/instance";
    // In order: a usable runtime folder wins; one that is unset, empty, relative or missing on
    // disk gives way to the cache folder; XDG_CACHE_HOME replaces ~/.cache; with nothing set there
    // is an error.
    struct Case {
        std::map<std::string, std::string> vars;
        std::string folder;  // "" : no folder
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", run.path.string()}, {"HOME", "/home/u"}}, run.path.string() + "/com.quorvex.desktop"},
        {{{"HOME", "/home/u"}}, cache},
        {{{"XDG_RUNTIME_DIR", ""}, {"HOME", "/home/u"}}, cache},
        {{{"XDG_RUNTIME_DIR", "run"}, {"HOME", "/home/u"}}, cache},
        {{{"XDG_RUNTIME_DIR", (run.path / "missing").string()}, {"HOME", "/home/u"}}, cache},
        {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}}, "/c/com.quorvex.desktop/instance"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        auto got = single_instance_folder(env_of(c.vars));
        if (c.folder.empty()) {
            EXPECT_FALSE(got.ok()) << got->string();
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->string(), c.folder);
        }
    }
}

TEST(SingleInstance, MissingParentsArePrivateToo) {
    Folder base(0755);
    // Three levels are missing below base, and each must come out as 0700 although base is 0755.
    const fs::path folder = base.path / "cache" / "com.quorvex.desktop" / "instance";
    ASSERT_TRUE(prepare_single_instance_folder(folder, ::getuid()).ok());
    for (const fs::path& p : {base.path / "cache", base.path / "cache" / "com.quorvex.desktop", folder}) {
        struct stat st{};
        // 07777 masks off the file type but keeps the setuid, setgid and sticky bits, so those
        // must be clear too.
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
}

TEST(SingleInstance, UnsafeFoldersAreRefused) {
    Folder base(0700);
    const uid_t me = ::getuid();
    EXPECT_TRUE(prepare_single_instance_folder(base.path / "fresh", me).ok());
    struct stat st{};
    ASSERT_EQ(::stat((base.path / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ::mkdir((base.path / "open").c_str(), 0700);
    ::chmod((base.path / "open").c_str(), 0777);
    // A folder that exists with too open a mode is an error, not something to accept after a quiet
    // chmod.
    auto open = prepare_single_instance_folder(base.path / "open", me);
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.error().find("mode must be 0700"), std::string::npos);

    ::symlink((base.path / "fresh").c_str(), (base.path / "link").c_str());
    // The link leads to the folder accepted above, so the link itself is the only reason to
    // refuse.
    auto link = prepare_single_instance_folder(base.path / "link", me);
    ASSERT_FALSE(link.ok());
    EXPECT_NE(link.error().find("symbolic link"), std::string::npos);

    // Asking for owner me + 1 makes our own folder look foreign, without the need for root.
    auto other = prepare_single_instance_folder(base.path / "fresh", me + 1);
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("another user"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::platform
