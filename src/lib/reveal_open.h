// Showing a file in the file manager and opening an image in the system's viewer.
// Every path handed to another program is absolute, so none can be read as an option.
#pragma once

#include <string>

#include "common/result.h"

namespace quorvex::shell {

// `path` made absolute without resolving links or "..": a relative path is joined to
// `cwd`; "." segments, repeated and trailing slashes are dropped.
std::string absolute_lexical(const std::string& path, const std::string& cwd);

// The folder holding the absolute path `abs` ("/" for the root itself).
std::string containing_folder(const std::string& abs);

// Shows `path` in the file manager, falling back to opening its folder.
Result<void> reveal_path(const std::string& path);

// Opens the image at `path` (after resolving it) with the system's default program.
Result<void> open_image(const std::string& path);

}  // namespace quorvex::shell
