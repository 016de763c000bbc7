/*
 * Reads the settable system clock in whole milliseconds, so a later call may return less.
 */
#include "common/clock.h"

#include <chrono>

namespace quorvex {

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quorvex
