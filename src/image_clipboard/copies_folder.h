// Where the pasteboard's file copies live: a private folder of the user's, never the
// shared temporary folder, so no other user can read a copied result or redirect the write.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::image_clipboard {

inline constexpr std::string_view kCopiesFolderName = "quorvex-clipboard-results";
inline constexpr std::string_view kInvalidResultPath = "Invalid clipboard result path";

// $XDG_RUNTIME_DIR when it is set, absolute and an existing folder, else the
// application cache folder.
Result<std::filesystem::path> copies_base_folder();

// A new subfolder "{pid}-{now_ms}-{seq}" of the checked copies folder, mode 0700.
Result<std::filesystem::path> new_copy_folder();

// Creates `parent`/`prefix`{n} with `mode`, n taken from `counter` and raised past names
// that already exist, so the folder is always a fresh one.
Result<std::filesystem::path> create_numbered_folder(const std::filesystem::path& parent,
                                                     const std::string& prefix,
                                                     std::atomic<std::uint64_t>& counter, mode_t mode);

// "file://" and each component after the root percent-encoded byte by byte.
Result<std::string> result_file_url(const std::filesystem::path& path);

}  // namespace quorvex::image_clipboard
