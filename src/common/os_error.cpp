#include "common/os_error.h"

#include <cerrno>
#include <cstring>

namespace quorvex {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* desc = strerror_r(errnum, buf, sizeof buf);
    std::string out = desc ? desc : "Unknown error";
    out += " (os error ";
    out += std::to_string(errnum);
    out += ')';
    return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace quorvex
