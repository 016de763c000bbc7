#include "common/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvex {

void panic_exit(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fflush(stdout);
    // One write, so the line is not interleaved with other threads' output.
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    std::_Exit(kPanicExitCode);
}

}  // namespace quorvex
