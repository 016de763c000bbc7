// Wall-clock time in the one form names and records use.
#pragma once

#include <cstdint>

namespace quorvex {

// Whole milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::uint64_t now_ms();

}  // namespace quorvex
