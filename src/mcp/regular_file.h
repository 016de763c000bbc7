// Every file a tool reads must be a regular file. Opening blocks on a named pipe until a
// writer comes, which would hold the whole server, so files are opened without blocking
// and looked at before anything is read.
#pragma once

#include <optional>
#include <string>

#include "common/files.h"
#include "common/result.h"

namespace quorvex::mcp {

// "Not a regular file: {path}".
std::string not_regular_text(const std::string& path);

// Opens `path` for reading (links followed) without waiting for a writer. A failed open
// gives `prefix` + the system's text; anything but a regular file, not_regular_text.
Result<files::Fd> open_regular_file(const std::string& path, const char* prefix);

// not_regular_text when `path` opens but is no regular file; nothing when it is one or
// cannot be opened (the caller's own read reports that).
std::optional<std::string> refuse_non_regular(const std::string& path);

}  // namespace quorvex::mcp
