// Folders only the current user may use: the single-instance folder and the folder of
// the pasteboard's temporary copies.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "common/result.h"

namespace quorvex::platform {

// Creates the folder (0700) when missing, then checks it with lstat: a folder, not a
// link, owned by `uid`, mode 0700. The error is the reason, naming the folder.
Result<void> prepare_private_folder(const std::filesystem::path& folder, uid_t uid);

}  // namespace quorvex::platform
