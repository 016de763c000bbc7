/*
 * Supplies bytes at any offset from memory or from a file. Both sources answer a read past the end
 * with a short count, and read_exact turns that into the caller's own error text. FileSource keeps
 * one window of recent bytes, so the many small reads of a header walk cost few system calls.
 * Since reading moves that window, one FileSource must not be read by two threads at once.
 */
#include "engine/codec/source.h"

#include "common/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace quorvex::engine {


Result<void> ByteSource::read_exact(std::uint64_t offset, std::uint8_t* dst, std::size_t n,
                                    const char* truncated_text) {
    auto got = read_at(offset, dst, n);
    if (!got) return err(got.error());
    if (*got < n) return err(truncated_text);
    return {};
}

Result<std::size_t> MemorySource::read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    // Also keeps the subtraction below from wrapping.
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t avail = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst, bytes_.data() + offset, avail);
    return avail;
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so it is saved first.
        const int e = errno;
        ::close(fd);
        return err(os_error_text(e));
    }
    // A directory can be opened read-only, so it is refused here rather than at the first read.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return err(os_error_text(EISDIR));
    }
    return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(other.fd_), size_(other.size_), window_(std::move(other.window_)), window_start_(other.window_start_),
      window_len_(other.window_len_) {
    // Leaves the moved-from object without a descriptor, so only the new owner closes it.
    other.fd_ = -1;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Up to n bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> pread_full(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        // pread may return less than asked, hence the loop; 0 means end of file, and an
        // interrupted call is retried.
        const ssize_t r = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

}  // namespace

Result<std::size_t> FileSource::fill(std::uint64_t offset) {
    window_start_ = offset;
    // Emptied before the read, so a failure cannot leave old bytes labelled with the new offset.
    window_len_ = 0;
    auto got = pread_full(fd_, window_.data(), window_.size(), offset);
    if (!got) return err(got.error());
    window_len_ = *got;
    return window_len_;
}

Result<std::size_t> FileSource::read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    // A read of a window or more (a decoder taking the file piece by piece) skips the window.
    if (n >= window_.size()) return pread_full(fd_, dst, n, offset);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = offset + done;
        // The window starts at the byte that missed. With bytes 0 to 8191 held, reading 8 bytes at
        // 8190 copies 2, refills at 8192 and copies 6.
        if (at < window_start_ || at >= window_start_ + window_len_) {
            auto filled = fill(at);
            if (!filled) return err(filled.error());
            if (*filled == 0) break;
        }
        const std::size_t in_window = static_cast<std::size_t>(at - window_start_);
        const std::size_t take = std::min(n - done, window_len_ - in_window);
        std::memcpy(dst + done, window_.data() + in_window, take);
        done += take;
        // A partly filled window already ended at the end of the file, which saves another pread
        // just to learn that.
        if (window_len_ < window_.size() && in_window + take == window_len_) break;  // end of file
    }
    return done;
}

}  // namespace quorvex::engine
