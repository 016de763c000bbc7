// Operating-system error texts in the one form every message uses:
// "Permission denied (os error 13)".
#pragma once

#include <string>

namespace quorvex {

std::string os_error_text(int errnum);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace quorvex
