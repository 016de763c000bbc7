// Glob patterns for a file-dialog filter. GTK's filter patterns are case-sensitive, so
// each extension becomes one pattern that folds case letter by letter ("*.[jJ][pP][gG]"),
// which "A.JPG" and "b.Jpg" match as well as "c.jpg".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialogs.h"

namespace quorvex::platform {

std::string case_folded_pattern(std::string_view extension);

// One pattern per extension of the filter, in the filter's order.
std::vector<std::string> filter_patterns(const FileFilter& filter);

}  // namespace quorvex::platform
