// The one way outputs reach the disk: new files are created exclusively (never through a
// symbolic link), replacements go through a temp file + fsync + rename, and a write that
// fails leaves no partial file behind. Error texts are os_error_text() of the failing step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/cancel.h"
#include "common/result.h"

namespace quorvex::files {

// An owned file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes now and reports a failing close (deferred write errors show up there).
    Result<void> close();

private:
    int fd_ = -1;
};

// Creates `path` for writing with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and sets `mode`
// explicitly (the umask does not apply). An existing name, a dangling symbolic link
// included, is refused ("File exists (os error 17)").
Result<Fd> create_new(const std::filesystem::path& path, mode_t mode);

// Writes all of `bytes`, retrying short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);
// The same in pieces of a few MiB, looking at `cancel` before each: once it is raised the
// write stops with kCancelledText (the caller removes what it created).
Result<void> write_all(int fd, std::string_view bytes, const cancel::Flag* cancel);

// create_new + write_all + close; on failure the partly written file is removed.
Result<void> write_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// What open(2) with `mode` would leave of it under the process's umask: the mode for a new
// file that the user's mask should govern (create_new sets its mode exactly). Read without
// changing the umask, so other threads creating files meanwhile are not affected.
mode_t mode_after_umask(mode_t mode);

// Replaces `path` with `bytes` atomically: a temp file in the same folder (create_new),
// write all, fsync, the mode of an existing target kept (else `mode_if_new`), rename over
// the target, fsync the folder. On failure the temp file is removed and the original is
// untouched.
Result<void> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode_if_new);

// replace_atomically where a temp file can be made beside `path`; where none can (a folder
// the process may not write in), `path` itself is truncated and written, without following
// a link at its name. The in-place write is not atomic.
Result<void> replace_or_rewrite_in_place(const std::filesystem::path& path, std::string_view bytes,
                                         mode_t mode_if_new);

// A fresh name for a temp file beside `path`: ".{name}.quorvex-tmp-{pid}-{n}", so a file a
// crash left behind can be told for ours.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);
// Whether a file name has the form temp_path_beside gives.
bool is_temp_file_name(std::string_view name);

// Where a chain of symbolic links at `path` ends (at most 40 hops); `path` itself when it
// is no link. Settings files are replaced at that target, so the link is kept.
std::filesystem::path follow_symlinks(std::filesystem::path path);

// Reads from `fd` to its end, stopping once more than `limit` bytes have come in: a
// longer input answers limit + 1 bytes, so the caller can tell it was too large.
Result<std::string> read_fd(int fd, std::size_t limit = SIZE_MAX);

// The whole regular file open at `fd`, refused with the text `too_large` when it holds
// more than `limit` bytes. fstat on the descriptor decides before anything is read, so a
// huge or sparse file never reaches memory; one that grows past the limit while it is read
// is refused as well. Every road that reads a whole source file goes through these.
Result<std::string> read_fd_within(int fd, std::uint64_t limit, std::string_view too_large);
Result<std::vector<std::uint8_t>> read_fd_bytes_within(int fd, std::uint64_t limit, std::string_view too_large);
// The same after opening `path` (symbolic links followed; a FIFO does not block the open).
Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit,
                                     std::string_view too_large);
Result<std::vector<std::uint8_t>> read_file_bytes_within(const std::filesystem::path& path, std::uint64_t limit,
                                                         std::string_view too_large);

// The path the system gives for the file open at `fd` (where its links led when it was
// opened), or nothing when it cannot be told.
std::optional<std::filesystem::path> fd_path(int fd);

// Reads a whole file (symbolic links followed).
Result<std::string> read_all(const std::filesystem::path& path);
// The same into a byte buffer (image files go to the decoders without a copy).
Result<std::vector<std::uint8_t>> read_all_bytes(const std::filesystem::path& path);

}  // namespace quorvex::files
