/*
 * Works out a batch rename without changing anything on disk. plan_batch_rename checks the root
 * and the pattern, then makes one entry per scanned file, and only afterwards, with all targets
 * known, rejects those that clash with each other or with a file on disk. Names are compared
 * through rename_target_key, with the keys kept in a list parallel to the entries. The JSON
 * writers turn the finished plan into the answer text shared by the preview and apply commands.
 */
#include "jobs/rename_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/text.h"
#include "engine/codec/formats.h"
#include "jobs/naming.h"
#include "lib/commands.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

void write_json(json::Writer& w, const RenamePlanEntry& e) {
    w.begin_object()
        .field("source", e.source)
        .field("target", e.target)
        .field("sourceName", e.sourceName)
        .field("targetName", e.targetName)
        .field("matchedFolder", e.matchedFolder)
        .field("code", e.code)
        .field("ready", e.ready)
        .field("unchanged", e.unchanged)
        .field("error", e.error)
        .end_object();
}

void write_json(json::Writer& w, const RenamePlan& plan) {
    w.begin_object().key("entries").begin_array();
    for (const auto& e : plan.entries) write_json(w, e);
    w.end_array()
        .field("matched", plan.matched)
        .field("renamed", plan.renamed)
        .field("skipped", plan.skipped)
        .field("failed", plan.failed)
        .end_object();
}

std::string rename_plan_json(const RenamePlan& plan) {
    json::Writer w;
    write_json(w, plan);
    return std::move(w).take();
}

// For comparing only. Photo.JPG and photo.jpg in one folder share a key, so a rename that changes
// nothing but case counts as unchanged.
std::string rename_target_key(const fs::path& path) {
    std::string text = display_path_string(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return unicode_lower_case(text);
}

namespace {

// The name, or "image" when it is missing or not UTF-8.
std::string utf8_or_image(const std::string& name) {
    return name.empty() || !text::is_valid_utf8(name) ? "image" : name;
}

bool exists_following_links(const fs::path& path) {
    // A dangling link reads as free here; the apply then meets it as a taken name and fails.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<RenamePlan> plan_batch_rename(const BatchRenameRequest& rule) {
    const std::string_view root_text = trim_white_space(rule.rootFolder);
    if (root_text.empty()) return err(std::string(kRenameRootMissingText));
    std::error_code ec;
    // Resolves links and dots, since match_folder_pattern compares the text of each folder's path
    // with this root.
    const fs::path root = fs::canonical(fs::path(std::string(root_text)), ec);
    if (ec) return err(std::string(kRenameRootMissingText));
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return err(std::string(kRenameRootMissingText));
    if (!S_ISDIR(st.st_mode)) return err(std::string(kRenameRootNotFolderText));

    const std::string_view pattern_text = trim_white_space(rule.folderPattern);
    if (pattern_text.empty()) return err(std::string(kRenamePatternBlankText));
    auto pattern = FolderPattern::compile(pattern_text);
    if (!pattern) return err(std::string(kRenamePatternInvalidPrefix) + pattern.error());

    RenamePlan plan;
    std::vector<std::string> keys;  // target key per entry, "" without a match
    std::uint64_t position = 0;
    for (fs::path& file : scan_dir_recursive(root)) {
        // Counts files without a match too: if the second of three has none, the others get
        // {index} 1 and 3.
        ++position;
        RenamePlanEntry e;
        e.source = display_path_string(file);
        e.sourceName = utf8_or_image(file.filename().native());
        const std::string stem = utf8_or_image(file.stem().native());
        auto match = match_folder_pattern(file, root, *pattern);
        if (!match) {
            e.error = std::string(kRenameNoMatchText);
            e.source_path = std::move(file);
            plan.entries.push_back(std::move(e));
            // An empty key keeps keys[i] in step with entries[i].
            keys.emplace_back();
            continue;
        }
        const std::string extension = engine::extension_for_mime(file, rule.outputFormat);
        std::string code = join_captures(match->groups, rule);
        e.targetName = apply_rename_template(rule.renameTemplate, stem, extension, match->folder, match->matched,
                                             match->groups, code, rule.wordSeparator, position);
        e.target_path = (file.has_parent_path() ? file.parent_path() : root) / e.targetName;
        e.target = display_path_string(e.target_path);
        // Moved out only now, after the template has read folder and code; likewise file is moved
        // below only after its key is taken.
        e.matchedFolder = std::move(match->folder);
        e.code = std::move(code);
        std::string key = rename_target_key(e.target_path);
        e.unchanged = key == rename_target_key(file);
        e.ready = !e.unchanged;
        e.source_path = std::move(file);
        keys.push_back(std::move(key));
        plan.entries.push_back(std::move(e));
    }

    std::map<std::string, std::uint64_t> shared;
    // Unchanged files are counted as well, so a file whose new name is one that an unchanged file
    // keeps is reported as a duplicate.
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].matchedFolder) ++shared[keys[i]];
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        RenamePlanEntry& e = plan.entries[i];
        if (!e.matchedFolder || e.unchanged) continue;
        // Duplicates are looked for first. The disk check after it also refuses a name that
        // another entry is about to give up.
        if (shared[keys[i]] >= 2) {
            e.ready = false;
            e.error = std::string(kRenameDuplicateText);
        } else if (exists_following_links(e.target_path)) {
            e.ready = false;
            e.error = std::string(kRenameTargetExistsText);
        }
    }

    std::uint64_t ready = 0;
    for (const auto& e : plan.entries) {
        plan.matched += e.matchedFolder.has_value();
        plan.failed += e.matchedFolder.has_value() && e.error.has_value();
        ready += e.ready;
    }
    // Ten files with 2 unmatched, 1 unchanged and 2 duplicates give matched 8, failed 2 and
    // skipped 5; a file without a match has an error text but is not counted as failed.
    plan.skipped = plan.entries.size() - ready;
    return plan;
}

namespace {

QUORVEX_COMMAND(preview_batch_rename) {
    QV_ARG(BatchRenameRequest, rule, args.required<BatchRenameRequest>("request"));
    auto plan = plan_batch_rename(rule);
    if (!plan) return err(plan.error());
    return shell::Answer::json_text(rename_plan_json(*plan));
}

}  // namespace

}  // namespace quorvex::jobs
