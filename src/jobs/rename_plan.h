// The batch rename's plan: for every image under a root folder, the folder that matched
// the rule, the new name and whether it can be used. Planning reads the tree and never
// changes it; the apply plans again from the disk and carries out the ready entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "jobs/rename_rules.h"

namespace quorvex::jobs {

inline constexpr std::string_view kRenameRootMissingText = "重命名目录不存在或无法访问";
inline constexpr std::string_view kRenameRootNotFolderText = "重命名目标不是文件夹";
inline constexpr std::string_view kRenamePatternBlankText = "请填写文件夹匹配规则";
inline constexpr std::string_view kRenamePatternInvalidPrefix = "文件夹匹配规则无效：";
inline constexpr std::string_view kRenameNoMatchText = "父目录中没有匹配项";
inline constexpr std::string_view kRenameDuplicateText = "新文件名重复，请在模板中加入 {name} 或 {index}";
inline constexpr std::string_view kRenameTargetExistsText = "目标文件已存在";

struct RenamePlanEntry {
    std::string source;      // display text of the path
    std::string target;      // "" without a match
    std::string sourceName;  // "image" when the name is not UTF-8
    std::string targetName;
    std::optional<std::string> matchedFolder;
    std::optional<std::string> code;
    bool ready = false;
    bool unchanged = false;
    std::optional<std::string> error;
    // The real paths (the file-system bytes) behind `source` and `target`; the apply moves
    // these. target_path is empty without a match.
    std::filesystem::path source_path;
    std::filesystem::path target_path;
};

struct RenamePlan {
    std::vector<RenamePlanEntry> entries;
    std::uint64_t matched = 0;
    std::uint64_t renamed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
};

// The entries' nine keys and the four counts, in order; the real paths are not written.
void write_json(json::Writer& w, const RenamePlan& plan);
void write_json(json::Writer& w, const RenamePlanEntry& entry);
// The compact answer text of both rename commands.
std::string rename_plan_json(const RenamePlan& plan);

// Display text, backslashes as slashes, full Unicode lower case: equal keys are one name.
std::string rename_target_key(const std::filesystem::path& path);

// Plans the rule over its root's tree; the error is one of the texts above.
Result<RenamePlan> plan_batch_rename(const BatchRenameRequest& rule);

}  // namespace quorvex::jobs
