// The file manager and the opener: showing a file in the user's file manager and starting
// a program (the default-application opener) without waiting for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

// Asks the session's file manager (org.freedesktop.FileManager1 ShowItems) to show the
// item `uri` in its folder. Fails when there is no session bus, no file manager on it,
// an error answer or no answer within 5 s.
Result<void> show_items(std::string_view uri);

// Starts `program` (looked up on PATH, no shell) with `args`, standard streams inherited,
// and never waits for it; the process is reaped without a main loop. Fails with the
// system's text when the program cannot be started.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The file: URI of an absolute path; fails for a relative one.
Result<std::string> file_uri(const std::string& path);

}  // namespace quorvex::platform
