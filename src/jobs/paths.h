// Paths as the file jobs treat them: canonical form for identity (with the path as passed
// as its fallback), and comparison component by component, so "/a//b/", "/a/./b" and
// "/a/b" are one path while "/a/../b" and "/b" stay two and letter case counts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::jobs {

// The absolute path with links, "." and ".." resolved by the system; the path exactly as
// passed when that fails for any reason.
std::filesystem::path canonical_or_as_passed(const std::filesystem::path& path);

// Component-wise equality: repeated separators, a trailing separator and "." components
// after the first make no difference; ".." is compared as a name.
bool same_path(std::string_view a, std::string_view b);
// A text equal for two paths exactly when same_path holds (for hashing and sets).
std::string path_identity(std::string_view path);

// Whether the components of `prefix` are the leading components of `path` (equal paths
// included).
bool path_starts_with(std::string_view path, std::string_view prefix);

// Creates `folder` and every missing parent (0777 before the umask). An existing folder,
// or a link to one, is fine; anything else at a step fails with its OS error text.
Result<void> create_folder_all(const std::filesystem::path& folder);

}  // namespace quorvex::jobs
