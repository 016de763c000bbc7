// The file-system notification stream on Linux: inotify watches on every folder of each
// root, one reader thread per stream.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "common/thread.h"
#include "platform/fs_notify.h"
#include "platform/fs_watch_tree.h"

namespace quorvex::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Writes into one file come as a stream of IN_MODIFY; one notification per path and window.
constexpr auto kModifyWindow = std::chrono::milliseconds(200);
// A rename's two halves are queued together; a lone IN_MOVED_FROM at the end of a read
// gets this long for its pair to show up.
constexpr auto kMovePairWait = std::chrono::milliseconds(10);

const char* const kOverflowText = "文件监测事件队列溢出，部分变化未能处理 (inotify queue overflow)";

std::string watch_limit_text(int errnum) {
    return "文件夹数量超出系统监测上限，请调高 fs.inotify.max_user_watches：" + os_error_text(errnum);
}

struct RawEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;
};

FsEvent make_event(FsEventKind kind, std::optional<FsModifySub> sub,
                   std::vector<std::filesystem::path> paths) {
    return FsEvent{kind, sub, std::move(paths)};
}

}  // namespace

struct InotifyEventStream::State {
    FsHandler handler;
    int ifd = -1;
    int efd = -1;
    std::string init_error;
    std::atomic<bool> stopping{false};
    std::thread reader;

    // Guards the tree and the watch calls that change it, so the reader never meets a
    // descriptor that was just created but not yet entered.
    std::mutex mu;
    WatchTree tree;

    // Reader-thread state.
    using Key = std::pair<int, std::string>;
    std::map<Key, Clock::time_point> pending_modify;
    std::deque<std::pair<Clock::time_point, Key>> modify_order;
    std::optional<RawEvent> held_from;
    Clock::time_point held_deadline;
    std::vector<FsNotification> out;

    ~State() {
        if (ifd >= 0) close(ifd);
        if (efd >= 0) close(efd);
    }

    struct WalkResult {
        int added = 0;
        std::optional<std::string> limit_error;  // the watch limit was hit
    };

    // Watches `path` and every folder below it. `parent` is -1 for a root. A folder that
    // is already watched is not walked again, which also ends loops through bind mounts.
    // Returns the root's own failure as an error; folders below that cannot be watched
    // or read are skipped, except for the watch limit, which is reported.
    Result<WalkResult> watch_tree(int parent, const std::string& name,
                                  const std::filesystem::path& path, std::vector<int>* added_wds) {
        WalkResult result;
        struct Item {
            int parent;
            std::string name;
            std::filesystem::path path;
        };
        std::vector<Item> stack{{parent, name, path}};
        bool first = true;
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            bool is_top = first;
            first = false;
            int wd;
            bool inserted;
            {
                std::lock_guard lock(mu);
                wd = inotify_add_watch(ifd, item.path.c_str(), kFolderMask);
                if (wd < 0) {
                    int e = errno;
                    if (e == ENOSPC) {
                        result.limit_error = watch_limit_text(e);
                        if (parent == -1) return err(*result.limit_error);
                        return result;
                    }
                    if (is_top && parent == -1) return err(os_error_text(e));
                    continue;
                }
                inserted = item.parent == -1 ? tree.add_root(wd, item.path)
                                             : tree.add_child(wd, item.parent, item.name);
                // Its parent went away meanwhile: nothing could name its events.
                if (!inserted && !tree.contains(wd)) inotify_rm_watch(ifd, wd);
            }
            if (!inserted) continue;
            ++result.added;
            if (added_wds) added_wds->push_back(wd);

            int dfd = open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dfd < 0) continue;
            DIR* dir = fdopendir(dfd);
            if (!dir) {
                close(dfd);
                continue;
            }
            while (dirent* d = readdir(dir)) {
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                bool is_dir = d->d_type == DT_DIR;
                if (d->d_type == DT_UNKNOWN) {
                    struct stat st;
                    is_dir = fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (is_dir) stack.push_back({wd, d->d_name, item.path / d->d_name});
            }
            closedir(dir);
        }
        return result;
    }

    Result<void> add_root(const std::filesystem::path& given) {
        if (!init_error.empty()) return err(init_error);
        // "/a/b/" would otherwise name its files "/a/b//x".
        std::string text = given.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        std::filesystem::path root(text);

        std::vector<int> added;
        auto walked = watch_tree(-1, text, root, &added);
        if (walked.ok() && !walked->limit_error) return {};
        std::string error = walked.ok() ? *walked->limit_error : walked.error();
        // A partly watched root would miss changes without a word: take it back whole.
        std::lock_guard lock(mu);
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
            inotify_rm_watch(ifd, *it);
            tree.forget(*it);
        }
        return err(error);
    }

    void emit(FsEvent e) { out.emplace_back(std::in_place_type<FsEvent>, std::move(e)); }
    void emit(FsError e) { out.emplace_back(std::in_place_type<FsError>, std::move(e)); }

    void deliver() {
        for (auto& n : out) {
            if (stopping.load(std::memory_order_acquire)) break;
            if (handler) handler(n);
        }
        out.clear();
    }

    void remove_watches(const std::vector<int>& wds) {
        for (int wd : wds) inotify_rm_watch(ifd, wd);
    }

    // A new folder (created or moved in): its whole tree is watched before the handler
    // hears of it, so a scan of it then misses nothing that later raises no event.
    void watch_new_folder(int parent, const std::string& name, const std::filesystem::path& path,
                          int* added = nullptr) {
        auto walked = watch_tree(parent, name, path, nullptr);
        if (walked.ok()) {
            if (walked->limit_error) emit(FsError{*walked->limit_error});
            if (added) *added = walked->added;
        }
    }

    void cancel_modify(int wd, const std::string& name) { pending_modify.erase({wd, name}); }

    void handle_rename(const RawEvent& from, const RawEvent& to) {
        std::optional<std::filesystem::path> old_path, new_path;
        bool walk_new = false;
        {
            std::lock_guard lock(mu);
            old_path = tree.path_of(from.wd, from.name);
            if (from.mask & IN_ISDIR) {
                auto moved = tree.move(from.wd, from.name, to.wd, to.name);
                // Not watched under its old name (it was renamed before its watch could be
                // set): watch it where it is now.
                walk_new = !moved && tree.contains(to.wd);
            }
            new_path = tree.path_of(to.wd, to.name);
        }
        cancel_modify(from.wd, from.name);
        cancel_modify(to.wd, to.name);
        int added = 0;
        if (walk_new && new_path) watch_new_folder(to.wd, to.name, *new_path, &added);
        std::vector<std::filesystem::path> paths;
        if (old_path) paths.push_back(*old_path);
        if (new_path) paths.push_back(*new_path);
        if (!paths.empty()) emit(make_event(FsEventKind::modify, FsModifySub::name, std::move(paths)));
        // Its contents were never seen under any name: announce it like a folder moved in.
        if (added > 0 && new_path) emit(make_event(FsEventKind::create, std::nullopt, {*new_path}));
    }

    void handle_moved_out(const RawEvent& from) {
        std::optional<std::filesystem::path> old_path;
        {
            std::lock_guard lock(mu);
            old_path = tree.path_of(from.wd, from.name);
            if (from.mask & IN_ISDIR) remove_watches(tree.detach(from.wd, from.name));
        }
        cancel_modify(from.wd, from.name);
        if (old_path) emit(make_event(FsEventKind::modify, FsModifySub::name, {*old_path}));
    }

    void flush_held() {
        if (!held_from) return;
        RawEvent from = std::move(*held_from);
        held_from.reset();
        handle_moved_out(from);
    }

    void handle(const RawEvent& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            emit(FsError{kOverflowText});
            return;
        }
        if (e.mask & IN_IGNORED) {
            std::lock_guard lock(mu);
            tree.forget(e.wd);
            return;
        }
        std::optional<std::filesystem::path> path;
        bool is_root;
        {
            std::lock_guard lock(mu);
            path = tree.path_of(e.wd, e.name);
            is_root = tree.is_root(e.wd);
        }
        if (!path) return;  // a folder no longer watched
        bool self = e.name.empty();
        bool is_dir = e.mask & IN_ISDIR;

        if (e.mask & IN_CREATE) {
            if (is_dir) watch_new_folder(e.wd, e.name, *path);
            emit(make_event(FsEventKind::create, std::nullopt, {*path}));
        }
        if (e.mask & IN_MOVED_TO) {
            // Moved in from outside the stream's folders.
            if (is_dir) {
                watch_new_folder(e.wd, e.name, *path);
                emit(make_event(FsEventKind::create, std::nullopt, {*path}));
            } else {
                emit(make_event(FsEventKind::modify, FsModifySub::name, {*path}));
            }
        }
        if (e.mask & IN_MODIFY) {
            Key key{e.wd, e.name};
            if (!pending_modify.count(key)) {
                auto due = Clock::now() + kModifyWindow;
                pending_modify.emplace(key, due);
                modify_order.emplace_back(due, std::move(key));
            }
        }
        if (e.mask & IN_CLOSE_WRITE) {
            cancel_modify(e.wd, e.name);
            emit(make_event(FsEventKind::modify, FsModifySub::data, {*path}));
        }
        // A folder's own changes also reach its parent's watch; only a root has no parent.
        if ((e.mask & IN_ATTRIB) && (!self || is_root)) {
            emit(make_event(FsEventKind::modify, FsModifySub::metadata, {*path}));
        }
        if (e.mask & IN_DELETE) {
            cancel_modify(e.wd, e.name);
            emit(make_event(FsEventKind::remove, std::nullopt, {*path}));
        }
        if ((e.mask & IN_DELETE_SELF) && is_root) {
            emit(make_event(FsEventKind::remove, std::nullopt, {*path}));
        }
        if ((e.mask & IN_MOVE_SELF) && is_root) {
            // The root itself was renamed or moved away: its files no longer live under
            // the path it was added with.
            {
                std::lock_guard lock(mu);
                remove_watches(tree.detach(e.wd));
            }
            emit(make_event(FsEventKind::modify, FsModifySub::name, {*path}));
        }
    }

    void process(const RawEvent& e) {
        if (held_from) {
            if ((e.mask & IN_MOVED_TO) && e.cookie == held_from->cookie) {
                RawEvent from = std::move(*held_from);
                held_from.reset();
                handle_rename(from, e);
                return;
            }
            flush_held();
        }
        if (e.mask & IN_MOVED_FROM) {
            held_from = e;
            held_deadline = Clock::now() + kMovePairWait;
            return;
        }
        handle(e);
    }

    void flush_due_modifies(Clock::time_point now) {
        while (!modify_order.empty() && modify_order.front().first <= now) {
            auto [due, key] = std::move(modify_order.front());
            modify_order.pop_front();
            auto it = pending_modify.find(key);
            if (it == pending_modify.end() || it->second != due) continue;
            pending_modify.erase(it);
            std::optional<std::filesystem::path> path;
            {
                std::lock_guard lock(mu);
                path = tree.path_of(key.first, key.second);
            }
            if (path) emit(make_event(FsEventKind::modify, FsModifySub::data, {*path}));
        }
    }

    int poll_timeout_ms(Clock::time_point now) const {
        std::optional<Clock::time_point> next;
        if (held_from) next = held_deadline;
        if (!modify_order.empty() && (!next || modify_order.front().first < *next)) {
            next = modify_order.front().first;
        }
        if (!next) return -1;
        if (*next <= now) return 0;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(ms);
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{ifd, POLLIN, 0}, {efd, POLLIN, 0}};
            int n = poll(fds, 2, poll_timeout_ms(Clock::now()));
            if (stopping.load(std::memory_order_acquire) || (fds[1].revents & POLLIN)) return;
            if (n < 0) {
                if (errno == EINTR) continue;
                emit(FsError{"文件监测读取失败：" + os_error_text(errno)});
                deliver();
                return;
            }
            if (fds[0].revents & POLLIN) {
                ssize_t len = read(ifd, buf, sizeof buf);
                if (len < 0) {
                    if (errno == EAGAIN || errno == EINTR) continue;
                    emit(FsError{"文件监测读取失败：" + os_error_text(errno)});
                    deliver();
                    return;
                }
                for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= len;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    RawEvent raw{ev->wd, ev->mask, ev->cookie,
                                 ev->len ? std::string(ev->name, strnlen(ev->name, ev->len)) : std::string()};
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    process(raw);
                    // Deliver as we go so a create reaches the handler while its folder's
                    // events are still arriving.
                    deliver();
                }
                if (held_from) held_deadline = Clock::now() + kMovePairWait;
            }
            auto now = Clock::now();
            if (held_from && held_deadline <= now) flush_held();
            flush_due_modifies(now);
            deliver();
        }
    }
};

InotifyEventStream::InotifyEventStream(FsHandler handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->ifd < 0) {
        state_->init_error = os_error_text(errno);
        return;
    }
    state_->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->efd < 0) {
        state_->init_error = os_error_text(errno);
        return;
    }
    auto thread = spawn_thread("fs-notify", [state = state_] { state->run(); });
    if (!thread.ok()) {
        state_->init_error = thread.error();
        return;
    }
    state_->reader = std::move(thread.value());
}

InotifyEventStream::~InotifyEventStream() {
    state_->stopping.store(true, std::memory_order_release);
    if (state_->efd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = write(state_->efd, &one, sizeof one);
    }
    if (!state_->reader.joinable()) return;
    // Dropped from inside its own handler: the thread ends by itself once the handler
    // returns, and keeps the state alive until then.
    if (state_->reader.get_id() == std::this_thread::get_id()) {
        state_->reader.detach();
    } else {
        state_->reader.join();
    }
}

Result<void> InotifyEventStream::add_root_recursive(const std::filesystem::path& root) {
    return state_->add_root(root);
}

std::unique_ptr<FsEventStream> InotifyStreams::open(FsHandler handler) {
    return std::make_unique<InotifyEventStream>(std::move(handler));
}

}  // namespace quorvex::platform
