/*
 * Wraps the POSIX calls for reading, creating and replacing whole files, and turns failures into
 * error texts while errno is still fresh. Writers build on create_new and a bounded write loop;
 * replacements fill a temp file beside the target, sync it and rename it over the target, with an
 * in-place rewrite as one function's fallback. Readers share one growing-buffer loop, used for
 * strings and byte vectors, and the size-limited ones check both before and after it. Owned
 * descriptors close themselves on early returns.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace quorvex::files {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// Does nothing on an empty object. Ownership is given up before the system call, so the destructor
// cannot close the same number again after another thread has received it. An interrupted close
// counts as success.
Result<void> Fd::close() {
    if (fd_ < 0) return {};
    const int f = release();
    // Linux releases the descriptor even when close fails; never retry.
    if (::close(f) != 0 && errno != EINTR) return err(last_os_error_text());
    return {};
}

Result<Fd> create_new(const std::filesystem::path& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_os_error_text());
    Fd out(fd);
    // open() filters the mode through the umask; fchmod puts back the bits that were taken away.
    if (::fchmod(fd, mode & 07777) != 0) {
        // The text is taken first because closing and unlinking may change errno.
        std::string e = last_os_error_text();
        out = Fd();
        ::unlink(path.c_str());
        return err(std::move(e));
    }
    return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Large single writes are split by the kernel anyway; keep each call bounded.
        const std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        // A zero return makes no progress and sets no errno, so retrying could loop for ever.
        if (n == 0) return err(os_error_text(EIO));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// 10 MiB go out as 4, 4 and 2 MiB. The flag is looked at once more at the end, so a cancel raised
// during the last piece, or with empty input, is still reported.
Result<void> write_all(int fd, std::string_view bytes, const cancel::Flag* cancel) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    while (!bytes.empty()) {
        if (cancel::raised(cancel)) return err(std::string(cancel::kCancelledText));
        const std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
        QV_TRY(write_all(fd, bytes.substr(0, n)));
        bytes.remove_prefix(n);
    }
    if (cancel::raised(cancel)) return err(std::string(cancel::kCancelledText));
    return {};
}

// Removal happens only after create_new has succeeded, so a file that already had this name is
// left alone. A failing close counts as a failed write.
Result<void> write_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto fd = create_new(path, mode);
    if (!fd) return err(fd.error());
    auto w = write_all(fd->get(), bytes);
    if (w) w = fd->close();
    if (!w) {
        *fd = Fd();
        ::unlink(path.c_str());
        return w;
    }
    return {};
}

// Assumes 022 when /proc cannot be read or shows no mask. A line "Umask: 0027" is read as octal
// 027, which turns a mode of 0666 into 0640.
mode_t mode_after_umask(mode_t mode) {
    // umask(2) can only be read by setting it; /proc tells it without a window in which
    // another thread would create files under a changed mask.
    mode_t mask = 022;
    auto status = read_all("/proc/self/status");
    if (status) {
        const std::size_t at = status->find("\nUmask:");
        if (at != std::string::npos) {
            std::size_t i = at + 7;
            while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
            mode_t read = 0;
            std::size_t digits = 0;
            for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i, ++digits)
                read = static_cast<mode_t>(read * 8 + ((*status)[i] - '0'));
            if (digits > 0) mask = read;
        }
    }
    return mode & 07777 & ~mask;
}

namespace {

constexpr std::string_view kTempMark = ".quorvex-tmp-";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
    // Shared by all threads, so two of them replacing one file at once get different names; the
    // pid separates processes. Staying in the target's folder keeps the later rename within one
    // folder, where it is atomic.
    static std::atomic<unsigned> counter{0};
    std::string name = ".";
    name += path.filename().native();
    name += kTempMark;
    name += std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

bool is_temp_file_name(std::string_view name) {
    // The last mark counts, so a file whose own name contains the mark still parses. In
    // ".a.quorvex-tmp-12-0" the mark sits at 2, the least allowed, and "12" and "0" must be all
    // digits.
    const std::size_t mark = name.rfind(kTempMark);
    // A dot, at least one character of the file's own name, the mark, "{pid}-{n}".
    if (name.empty() || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
    const std::string_view rest = name.substr(mark + kTempMark.size());
    const std::size_t dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

namespace {

// replace_atomically's steps; `temp_made` tells whether the temp file could be created.
Result<void> replace_through_temp(const std::filesystem::path& path, std::string_view bytes, mode_t mode_if_new,
                                  bool& temp_made) {
    temp_made = false;
    mode_t mode = mode_if_new & 07777;
    struct stat st;
    // A link at `path` passes on its target's mode, yet the rename below replaces the link itself;
    // a caller that wants the link kept resolves it with follow_symlinks first.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    std::filesystem::path tmp;
    Result<Fd> fd = err("");
    // A leftover from an earlier process with the same pid may hold the name, so each attempt
    // draws a new number. Results carry only text, hence the comparison of texts.
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = temp_path_beside(path);
        fd = create_new(tmp, mode);
        if (fd || fd.error() != os_error_text(EEXIST)) break;
    }
    if (!fd) return err(fd.error());
    temp_made = true;

    auto fail = [&](std::string e) -> Result<void> {
        *fd = Fd();
        ::unlink(tmp.c_str());
        return err(std::move(e));
    };
    if (auto w = write_all(fd->get(), bytes); !w) return fail(w.error());
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an empty or partial file.
    if (::fsync(fd->get()) != 0) return fail(last_os_error_text());
    if (auto c = fd->close(); !c) return fail(c.error());
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_os_error_text());

    // Syncing the folder makes the rename itself last through a crash.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return err(last_os_error_text());
    Fd dir_fd(dfd);
    // Some file systems cannot sync a folder (EINVAL); the rename itself has happened.
    if (::fsync(dfd) != 0 && errno != EINVAL) return err(last_os_error_text());
    return {};
}

// Without O_CREAT a missing file is an error here. The old content is gone once the open succeeds,
// so a failed write leaves a partial file.
Result<void> rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return err(last_os_error_text());
    Fd fd(raw);
    QV_TRY(write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0) return err(last_os_error_text());
    return fd.close();
}

}  // namespace

Result<void> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode_if_new) {
    bool temp_made = false;
    return replace_through_temp(path, bytes, mode_if_new, temp_made);
}

Result<void> replace_or_rewrite_in_place(const std::filesystem::path& path, std::string_view bytes,
                                         mode_t mode_if_new) {
    bool temp_made = false;
    auto replaced = replace_through_temp(path, bytes, mode_if_new, temp_made);
    // With a temp file made, the failure came from a later step and is returned as it is.
    if (replaced || temp_made) return replaced;
    // Only a refusal to make a name falls back: on a full disk, truncating first could
    // lose what the file held.
    if (replaced.error() != os_error_text(EACCES) && replaced.error() != os_error_text(EPERM)) return replaced;
    return rewrite_in_place(path, bytes);
}

namespace {

template <typename Buffer>
Result<Buffer> read_fd_into(int fd, std::size_t limit) {
    // One byte past the limit is enough to show that the input is too long. SIZE_MAX stays as it
    // is, since adding one would wrap to 0.
    const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    std::size_t cap = 65536;
    struct stat st;
    // The spare byte lets the read that finds the end run without growing the buffer: a 100-byte
    // file gets 101, reads 100, then 0. Pipes and /proc files report no size and start at 64 KiB.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        cap = static_cast<std::size_t>(st.st_size) + 1;
    Buffer out(std::min(cap, most), 0);
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) {
            if (len >= most) break;
            // Comparing with half of `most` keeps the doubling from overflowing or passing it.
            out.resize(out.size() > most / 2 ? most : out.size() * 2);
        }
        const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    out.resize(len);
    return out;
}

Result<int> open_for_reading(const std::filesystem::path& path, int extra_flags = 0) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return err(last_os_error_text());
    return raw;
}

template <typename Buffer>
Result<Buffer> read_fd_within_into(int fd, std::uint64_t limit, std::string_view too_large) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return err(last_os_error_text());
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return err(std::string(too_large));
    const std::size_t most = limit < SIZE_MAX ? static_cast<std::size_t>(limit) : SIZE_MAX;
    auto bytes = read_fd_into<Buffer>(fd, most);
    if (!bytes) return err(bytes.error());
    // Catches what fstat could not: a file that grew, or a pipe without a size.
    if (bytes->size() > limit) return err(std::string(too_large));
    return bytes;
}

template <typename Buffer>
Result<Buffer> read_file_within_into(const std::filesystem::path& path, std::uint64_t limit,
                                     std::string_view too_large) {
    auto raw = open_for_reading(path, O_NONBLOCK);
    if (!raw) return err(raw.error());
    Fd fd(*raw);
    return read_fd_within_into<Buffer>(fd.get(), limit, too_large);
}

}  // namespace

Result<std::string> read_fd(int fd, std::size_t limit) { return read_fd_into<std::string>(fd, limit); }

Result<std::string> read_fd_within(int fd, std::uint64_t limit, std::string_view too_large) {
    return read_fd_within_into<std::string>(fd, limit, too_large);
}

Result<std::vector<std::uint8_t>> read_fd_bytes_within(int fd, std::uint64_t limit, std::string_view too_large) {
    return read_fd_within_into<std::vector<std::uint8_t>>(fd, limit, too_large);
}

Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit,
                                     std::string_view too_large) {
    return read_file_within_into<std::string>(path, limit, too_large);
}

Result<std::vector<std::uint8_t>> read_file_bytes_within(const std::filesystem::path& path, std::uint64_t limit,
                                                         std::string_view too_large) {
    return read_file_within_into<std::vector<std::uint8_t>>(path, limit, too_large);
}

std::optional<std::filesystem::path> fd_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlink cuts long targets off without an error, so a result that fills the buffer may
        // be incomplete and is read again into one twice as large.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        if (target.size() >= 65536) return std::nullopt;
        target.resize(target.size() * 2);
    }
    if (target.empty() || target.front() != '/') return std::nullopt;  // "pipe:[…]" and the like
    return std::filesystem::path(target);
}

std::filesystem::path follow_symlinks(std::filesystem::path path) {
    // The bound ends a cycle of links. A dangling link yields the missing name it points to.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        // A relative target counts from the link's folder: /a/b pointing to c/d leads to /a/c/d.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Opens without O_NONBLOCK, unlike the size-limited readers, so a FIFO waits here for a writer.
Result<std::string> read_all(const std::filesystem::path& path) {
    auto raw = open_for_reading(path);
    if (!raw) return err(raw.error());
    Fd fd(*raw);
    return read_fd_into<std::string>(fd.get(), SIZE_MAX);
}

Result<std::vector<std::uint8_t>> read_all_bytes(const std::filesystem::path& path) {
    auto raw = open_for_reading(path);
    if (!raw) return err(raw.error());
    Fd fd(*raw);
    return read_fd_into<std::vector<std::uint8_t>>(fd.get(), SIZE_MAX);
}

}  // namespace quorvex::files
