/*
 * Copies a file into a newly created one, with its permission bits and its access and modification
 * times. copy_data moves the bytes between two open descriptors, and copy_file_with_metadata opens
 * both, sets the times and removes the target when a step after its creation fails.
 */
#include "image_clipboard/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/os_error.h"

namespace quorvex::image_clipboard {

namespace {

Result<void> copy_data(int in, int out, off_t size) {
    if (::ioctl(out, FICLONE, in) == 0) return {};
    off_t done = 0;
    bool kernel = true;
    while (kernel && done < size) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
        if (n < 0 && errno == EINTR) continue;
        // Switching to read and write is possible only before the first byte has moved; later, the
        // same error codes fail the copy.
        if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            kernel = false;
        else if (n < 0)
            return err(last_os_error_text());
        else if (n == 0)
            break;  // the file shrank meanwhile
        else
            done += n;
    }
    // Also reached with a size of 0, where the loop above did not run.
    if (kernel) return {};
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_os_error_text());
        if (n == 0) return {};
        QV_TRY(files::write_all(out, std::string_view(buf, static_cast<std::size_t>(n))));
    }
}

}  // namespace

Result<void> copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
    files::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return err(last_os_error_text());
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) return err(last_os_error_text());
    auto out = files::create_new(to, st.st_mode & 07777);
    if (!out) return err(out.error());
    auto copied = copy_data(in.get(), out->get(), st.st_size);
    if (copied) {
        // Set after the data, since writing would move the modification time again.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out->get(), times) != 0) copied = err(last_os_error_text());
    }
    // Closed before success is reported, so that an error on closing also removes the target.
    if (copied) copied = out->close();
    if (!copied) {
        ::unlink(to.c_str());
        return copied;
    }
    return {};
}

}  // namespace quorvex::image_clipboard
