// Carrying out a batch rename: copies, conversions or two-phase moves through temporary
// names, all or nothing. Nothing is ever replaced; when one file fails, what this call did
// is undone and one error text comes back.
//
//   auto plan = apply_batch_rename(rule);   // plans again from the disk, then carries out
//
// Temporary names sit beside each source: ".quorvex-rename-{pid}-{ms}-{i}-{attempt}.tmp".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/compress/settings.h"
#include "jobs/rename_plan.h"

namespace quorvex::jobs {

// A ready plan entry: the real paths to move and their display texts for messages.
struct RenamePair {
    std::filesystem::path source;
    std::filesystem::path target;
    std::string source_text;
    std::string target_text;
};

// A pair whose source now sits under its temporary name.
struct StagedRename {
    RenamePair pair;
    std::filesystem::path temporary;
};

std::vector<RenamePair> rename_pairs(const RenamePlan& plan);

// The two system calls a move begins with; tests swap them to reach the other branches.
struct MoveSystemCalls {
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};
const MoveSystemCalls& system_move_calls();

// Hard link, then unlink of `from`. A taken `to` (a dangling link included) fails with
// EEXIST as it is; any other link failure copies instead: a new file (exclusive), all
// bytes, the mtime and permission bits, fsync of the file and its folder, and only then
// the unlink. A failed unlink deletes `to` again. The error is the system's text.
Result<void> move_without_overwrite(const std::filesystem::path& from, const std::filesystem::path& to,
                                    const MoveSystemCalls& calls = system_move_calls());

// Copy mode's copy: a new file (exclusive, 0666 before the umask), all bytes, the source's
// mtime, fsync. On failure the new file is deleted.
Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The settings every rename conversion runs with.
engine::WatcherSettings rename_conversion_settings(const BatchRenameRequest& rule);

// Re-encodes `input` (its kind named by `name_source`'s extension) into the new file
// `target`, synced, with the input's mtime. A failed write deletes the target.
Result<void> convert_file(const std::filesystem::path& input, const std::filesystem::path& name_source,
                          const std::filesystem::path& target, const BatchRenameRequest& rule);

// The file operations of an apply, one object so tests can fail any single call.
class RenameFileOps {
public:
    virtual ~RenameFileOps() = default;
    virtual Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual Result<void> convert(const std::filesystem::path& input, const std::filesystem::path& name_source,
                                 const std::filesystem::path& target, const BatchRenameRequest& rule);
    virtual Result<void> remove(const std::filesystem::path& path);
    // fsync of a folder, so the names in it last.
    virtual Result<void> sync_folder(const std::filesystem::path& folder);
    // Whether a name is taken (links followed).
    virtual bool taken(const std::filesystem::path& path);
    virtual std::uint64_t now_ms();
    virtual std::uint64_t pid();
};
RenameFileOps& system_rename_ops();

// The first free temporary name for pair `index` beside `source`: attempts 0..9999, the
// time read for each, then ".quorvex-rename-{pid}-{index}.tmp".
std::filesystem::path temporary_rename_path(const std::filesystem::path& source, std::size_t index,
                                            RenameFileOps& ops);

// Carries out the pairs the way the rule asks; answers how many were processed.
Result<std::uint64_t> carry_out_renames(const std::vector<RenamePair>& pairs, const BatchRenameRequest& rule,
                                        RenameFileOps& ops = system_rename_ops());

// Plans (its error word for word), carries out the ready entries, and answers the plan
// with `renamed` and `skipped` set.
Result<RenamePlan> apply_batch_rename(const BatchRenameRequest& rule, RenameFileOps& ops = system_rename_ops());

}  // namespace quorvex::jobs
