// The two halves of the shell's script interface (shell_isolated.js, shell_main.js),
// compiled in from the files beside this one.
#pragma once

#include <string_view>

namespace quorvex::platform::gtk {

extern const std::string_view kShellIsolatedScript;  // "@TOKEN@" is the view's token
extern const std::string_view kShellMainScript;      // "@LABEL@" is the quoted label

}  // namespace quorvex::platform::gtk
