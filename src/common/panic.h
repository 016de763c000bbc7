// The process's last resort: a fault that leaves no sane way on.
#pragma once

#include <string_view>

namespace quorvex {

inline constexpr int kPanicExitCode = 101;

// Writes text and a line break to standard error and ends the process with status 101.
[[noreturn]] void panic_exit(std::string_view text);

}  // namespace quorvex
