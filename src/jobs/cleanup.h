// Cleanup of earlier outputs: files in a folder tree that carry the output suffix or are
// named in their folder's generated-files list, once older than a given age.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::jobs {

struct CleanupRequest {
    std::string folder;
    std::string suffix;
    std::uint64_t olderThanSeconds = 0;
};

Result<void> from_json(const json::Raw& raw, CleanupRequest& out);

inline constexpr std::uint64_t kMinCleanupAgeSeconds = 60;

// now - max(seconds, 60) s; the Unix epoch when that cannot be represented.
std::chrono::system_clock::time_point cleanup_cutoff(std::chrono::system_clock::time_point now,
                                                     std::uint64_t seconds);

// Unicode code points of UTF-8 text.
std::size_t code_point_count(std::string_view text);

// The lines of a generated-files list, each read lossy on its own; a list that is not to
// be relied on (a symbolic link at its name included) or cannot be read gives none.
std::set<std::string> read_list_entries(const std::filesystem::path& list);

// Writes `entries` as the list, under the list lock, together with every line another
// writer added since `first_read` that still names a regular file (a lossy line: the key
// of one in the list's folder). A list already holding exactly these entries is not
// written. A temporary file is renamed over the list, so a crash leaves the old list or
// the new one; in a folder where no temporary file can be made the list is truncated and
// written in place. No list is made where none was unless there is something to keep; a
// link at its name is left alone.
Result<void> rewrite_generated_list(const std::filesystem::path& list, std::set<std::string> entries,
                                    const std::set<std::string>& first_read);

// Takes the given keys out of the folder's list: files a called-off batch removed again,
// so that the list names only files that are there.
Result<void> forget_generated_files(const std::filesystem::path& folder, const std::set<std::string>& keys);

// What a cleanup did: the removals, and one text per folder it left alone because its
// list could not be relied on ("已跳过 {folder}：{why}").
struct CleanupTally {
    std::uint64_t deleted = 0;
    std::vector<std::string> skipped;
};

// Deletes the qualifying files of `folder` and below (links are never followed into
// folders), and the temporary files our interrupted writes left that are as old, and
// brings each visited folder's list in step. A folder whose list exists but cannot be
// relied on or read keeps its files and its list, and is entered in `tally.skipped`.
Result<void> cleanup_folder_pass(const std::filesystem::path& folder, std::string_view suffix,
                                 std::chrono::system_clock::time_point cutoff, CleanupTally& tally);

}  // namespace quorvex::jobs
