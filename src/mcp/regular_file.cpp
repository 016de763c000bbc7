/*
 * Both checks open the path first and then examine the descriptor; open_regular_file returns that
 * same descriptor, so what was checked is what gets read, while refuse_non_regular keeps only the
 * verdict.
 */
#include "mcp/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"

namespace quorvex::mcp {

namespace {

int open_nonblocking(const std::string& path) {
    int fd;
    // Only an open interrupted by a signal is retried; other failures leave errno set for the
    // caller's error text.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_regular(int fd) {
    struct stat st {};
    // A failed fstat counts as not regular, so a descriptor of unknown kind is refused.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string not_regular_text(const std::string& path) { return "Not a regular file: " + path; }

Result<files::Fd> open_regular_file(const std::string& path, const char* prefix) {
    files::Fd fd(open_nonblocking(path));
    if (!fd.valid()) return err(std::string(prefix) + last_os_error_text());
    if (!is_regular(fd.get())) return err(not_regular_text(path));
    return fd;
}

std::optional<std::string> refuse_non_regular(const std::string& path) {
    const files::Fd fd(open_nonblocking(path));
    if (fd.valid() && !is_regular(fd.get())) return not_regular_text(path);
    return std::nullopt;
}

}  // namespace quorvex::mcp
