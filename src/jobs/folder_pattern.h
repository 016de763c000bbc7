// A folder-name rule's regular expression, compiled once and searched in many folder names.
//
//   auto pattern = FolderPattern::compile("[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]");
//   if (!pattern) return err("文件夹匹配规则无效：" + pattern.error());
//   if (auto groups = pattern->search("【3-12】旅行")) ...   // {"【3-12】", "3", "12"}
//
// Perl syntax with Unicode classes ("\d" matches "３"), "." never matching LF, "$" only at
// the very end. A search that runs into the backtracking limits counts as no match, so a
// pathological pattern leaves names unmatched instead of stalling the caller. Compiled
// patterns are immutable and may be searched from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::jobs {

class FolderPattern {
public:
    // The error is the engine's description and the offset, such as
    // "missing closing parenthesis at offset 1"; callers add their own prefix.
    static Result<FolderPattern> compile(std::string_view pattern);

    // The first match from the left, anywhere in `text`: group 0 (the whole match), then
    // one entry per capturing group of the pattern, "" for a group that took no part.
    // Nothing when there is no match, the search hit a limit, or `text` is not UTF-8.
    std::optional<std::vector<std::string>> search(std::string_view text) const;

    // Capturing groups of the pattern (group 0 not counted).
    std::size_t capture_count() const;

private:
    struct Compiled;
    explicit FolderPattern(std::shared_ptr<const Compiled> c) : compiled_(std::move(c)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quorvex::jobs
