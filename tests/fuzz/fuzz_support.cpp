/*
 * Prints the failed condition with its source position to standard error, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

namespace quorvex::fuzz {

void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace quorvex::fuzz
