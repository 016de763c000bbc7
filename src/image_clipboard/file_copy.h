// The system's file copy: a copy-on-write clone where the file system allows it, else a
// kernel copy, else reads and writes; mode and times come along.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quorvex::image_clipboard {

// `to` is created exclusively (never through a link); a failed copy leaves no file.
Result<void> copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvex::image_clipboard
