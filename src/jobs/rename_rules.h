// Folder-name rules: a file's place in a folder tree turned into a new file name.
//
//   auto pattern = FolderPattern::compile(trimmed_pattern);           // once per plan
//   if (auto m = match_folder_pattern(file, root, *pattern)) {
//       const std::string code = join_captures(m->groups, rule);
//       name = apply_rename_template(rule.renameTemplate, stem, "jpg", m->folder, m->matched,
//                                    m->groups, code, rule.wordSeparator, index);
//   }
//
// Nothing here touches the file system. Texts are UTF-8; word and case rules are ICU's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "engine/compress/settings.h"
#include "jobs/folder_pattern.h"

namespace quorvex::jobs {

// The batch rename's argument and a watch task's `folderRename`, with its reader and writer.
using engine::BatchRenameRequest;

struct FolderMatch {
    std::string folder;               // name of the folder that matched
    std::string matched;              // the part of it the whole pattern matched
    std::vector<std::string> groups;  // group 0 (= matched), then one per capturing group
};

// The nearest folder from the file's parent up to `root` (its own name tried last) whose
// name holds a match. Folders are compared with `root` by components, without touching the
// disk, so both must be in the same form. A name that is not UTF-8 is searched as "".
std::optional<FolderMatch> match_folder_pattern(const std::filesystem::path& file,
                                                const std::filesystem::path& root,
                                                const FolderPattern& pattern);

// The code: the whole match when there are no groups, else every group padded in order.
std::string join_captures(const std::vector<std::string>& groups, const BatchRenameRequest& rule);

// A plain decimal number ("+" allowed, at most 2^64-1) written without its own leading
// zeros and padded to the position's width (firstPadding for 0, secondPadding after, each
// clamped to 1..12); any other text unchanged.
std::string pad_number(const BatchRenameRequest& rule, std::size_t position, std::string_view text);

// Maximal runs of Alphabetic or N* characters.
std::vector<std::string> split_words(std::string_view text);
std::string join_words(std::string_view text, std::string_view separator);
// First character of each word, full Unicode upper case ("ß" gives "SS"), joined.
std::string word_initials(std::string_view text, std::string_view separator);

// Renders the template (blank: "{code}_{name}") placeholder by placeholder, appends
// "." + extension unless the template holds "{ext}", and sanitises the result.
std::string apply_rename_template(std::string_view template_text, std::string_view stem,
                                  std::string_view extension, std::string_view folder,
                                  std::string_view matched, const std::vector<std::string>& groups,
                                  std::string_view code, std::string_view separator, std::uint64_t index);

}  // namespace quorvex::jobs
