/*
 * Deletes old outputs from a folder tree and keeps each folder's generated-files list in step with
 * what remains. The command checks its arguments, fixes one cutoff time for the whole run and
 * starts a recursive pass that works on one folder at a time. Each pass reads the list, removes
 * files that qualify, then rewrites the list from its own copy. Other writers may add lines
 * meanwhile, so a rewrite reads the list again under the shared lock and merges their additions.
 * Callers must therefore pass along the entries they first read, unchanged.
 */
#include "jobs/cleanup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "lib/commands.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

Result<void> from_json(const json::Raw& raw, CleanupRequest& out) {
    // Fields are parsed into a local, so `out` keeps its old value when parsing fails.
    CleanupRequest r;
    QV_TRY(json::Record(raw, "CleanupRequest")
               .required("folder", r.folder)
               .required("suffix", r.suffix)
               .required("olderThanSeconds", r.olderThanSeconds)
               .last_value_wins()
               .name_fields_in_errors()
               .done());
    out = std::move(r);
    return {};
}

Clock::time_point cleanup_cutoff(Clock::time_point now, std::uint64_t seconds) {
    using Rep = Clock::duration::rep;
    // An age of 10 is raised to 60, so a file changed within the last minute is never older than
    // the cutoff.
    const std::uint64_t age = std::max(seconds, kMinCleanupAgeSeconds);
    constexpr auto ticks_per_second = static_cast<std::uint64_t>(Clock::duration::period::den / Clock::duration::period::num);
    constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()) / ticks_per_second;
    // Checked before the multiplication, which would otherwise wrap. With nanosecond ticks the
    // limit is 9,223,372,036 seconds. Falling back to the epoch keeps files modified after it.
    if (age > max_seconds) return Clock::time_point{};
    const Rep ticks = static_cast<Rep>(age * ticks_per_second);
    Rep at;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), ticks, &at)) return Clock::time_point{};
    return Clock::time_point(Clock::duration(at));
}

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

// Looks at the name itself without following a link, and gives false when nothing can be examined.
bool lstat_is(const fs::path& p, mode_t kind) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

bool names_regular_file(const std::string& entry) {
    struct stat st;
    return !entry.empty() && ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace {

std::set<std::string> entries_of(std::string_view text) {
    std::set<std::string> entries;
    for (std::string_view line : list_lines(text)) entries.insert(text::from_bytes_lossy(line));
    return entries;
}

}  // namespace

// An unusable list and an absent one both come back as an empty set; callers that must tell them
// apart use read_generated_list directly.
std::set<std::string> read_list_entries(const fs::path& list) {
    auto text = read_generated_list(list);
    if (!text || !*text) return {};
    return entries_of(**text);
}

namespace {

// Uses a link's own time, not its target's. If the time cannot be read the file counts as modified
// just now, which makes it too young to delete.
Clock::time_point own_mtime(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Clock::now();
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

// A name that is not valid UTF-8 gives an empty stem, which no non-empty suffix can match; such a
// file qualifies only through the list.
std::string file_stem(const std::string& name) {
    if (!text::is_valid_utf8(name)) return {};
    return fs::path(name).stem().native();
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The keys of the regular files (links followed) directly in `folder`.
std::set<std::string> regular_file_keys(const fs::path& folder) {
    std::set<std::string> keys;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return keys;
    while (const dirent* entry = ::readdir(dir.get())) {
        const fs::path p = folder / entry->d_name;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keys.insert(generated_entry_key(p));
    }
    return keys;
}

// Drops the entries that name no regular file now (links followed). A line is lossy text,
// so one that does not resolve may still stand for a file whose real name is not UTF-8:
// it stays when it equals the key of such a file in `folder`.
void drop_absent_entries(std::set<std::string>& entries, const fs::path& folder) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::optional<std::set<std::string>> present;
    for (auto it = entries.begin(); it != entries.end();) {
        bool keep = names_regular_file(*it);
        if (!keep && it->find(kReplacement) != std::string::npos) {
            // The folder is read at most once per call, and only when an unresolved entry contains
            // U+FFFD.
            if (!present) present = regular_file_keys(folder);
            keep = present->count(*it) != 0;
        }
        it = keep ? std::next(it) : entries.erase(it);
    }
}

}  // namespace

Result<void> rewrite_generated_list(const fs::path& list, std::set<std::string> entries,
                                    const std::set<std::string>& first_read) {
    // Held from the second read to the write, so a writer that takes the same lock cannot add a
    // line in between and have it lost.
    std::lock_guard hold(generated_list_lock());
    // A link, or a list that is not to be relied on (any more), is not ours to replace.
    auto listed = read_generated_list(list);
    if (!listed || lstat_is(list, S_IFLNK)) return {};
    const std::set<std::string> current = *listed ? entries_of(**listed) : std::set<std::string>();
    // Only lines absent from `first_read` count as added. With first_read {A, B}, entries {B} and
    // a current list {A, B, C}, just C is added and {B, C} is written; A is not brought back.
    std::set<std::string> added;
    for (const std::string& line : current)
        if (first_read.count(line) == 0) added.insert(line);
    // Only the added lines are checked here. Stale lines in `entries` are the caller's to remove
    // beforehand.
    drop_absent_entries(added, list.parent_path());
    entries.merge(added);
    const bool exists = lstat_is(list, S_IFREG);
    if (entries.empty() && !exists) return {};  // no list is made where none was
    // Nothing to change: a folder the user may not write in then never needs writing.
    if (exists && entries == current) return {};
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    if (auto written = files::replace_or_rewrite_in_place(list, text, files::mode_after_umask(0644)); !written)
        return err("无法更新 Quorvex 清理记录：" + written.error());
    return {};
}

// Changes the list only and deletes no file. If the list cannot be relied on, the rewrite leaves
// it alone and reports success.
Result<void> forget_generated_files(const fs::path& folder, const std::set<std::string>& keys) {
    const fs::path list = folder / kGeneratedListName;
    const std::set<std::string> first_read = read_list_entries(list);
    std::set<std::string> entries = first_read;
    for (const std::string& key : keys) entries.erase(key);
    return rewrite_generated_list(list, std::move(entries), first_read);
}

Result<void> cleanup_folder_pass(const fs::path& folder, std::string_view suffix, Clock::time_point cutoff,
                                 CleanupTally& tally) {
    const fs::path list = folder / kGeneratedListName;
    auto listed = read_generated_list(list);
    // A list that cannot be relied on leaves the folder's own files alone: what it names,
    // what it would keep, and what carries the suffix. Its subfolders are walked as usual.
    const bool leave_files = !listed;
    if (leave_files) tally.skipped.push_back("已跳过 " + display_path_string(folder) + "：" + listed.error());
    // The list has three states: an error, no list, or its text. The first two both start with an
    // empty set, and `leave_files` keeps them apart.
    const std::set<std::string> first_read = listed && *listed ? entries_of(**listed) : std::set<std::string>();
    std::set<std::string> entries = first_read;

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return err(last_os_error_text());
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells which.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return err(last_os_error_text());
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = folder / name;
        struct stat st;
        const bool known = ::lstat(p.c_str(), &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            // An error below ends this pass too, before its own list is rewritten. Entries of
            // files already deleted then stay until a later pass drops them as absent.
            QV_TRY(cleanup_folder_pass(p, suffix, cutoff, tally));
            continue;
        }
        if (leave_files) continue;
        // A link to a folder is neither entered nor removed.
        if (known && S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
        }
        // What an interrupted atomic write of ours left behind; a link of that name is not ours.
        if (known && S_ISREG(st.st_mode) && files::is_temp_file_name(name)) {
            // Age alone decides here; neither the suffix nor the list is consulted. A younger one
            // may belong to a write still running and is left.
            if (own_mtime(p) <= cutoff && ::unlink(p.c_str()) == 0) ++tally.deleted;
            continue;
        }
        if (!engine::is_supported_image_path(p)) continue;
        const std::string key = generated_entry_key(p);
        // The suffix may stand anywhere in the stem: with "-opt", both "cat-opt.png" and
        // "cat-opt-2.png" qualify. A listed file needs no suffix.
        const bool qualifies = file_stem(name).find(suffix) != std::string::npos || entries.count(key) != 0;
        if (!qualifies) continue;
        // A file exactly as old as the cutoff is deleted.
        if (own_mtime(p) > cutoff) continue;
        // For a link this removes the link, not its target. If the removal fails, the entry stays
        // listed and the file is not counted, so a later run can try again.
        if (::unlink(p.c_str()) == 0) {
            ++tally.deleted;
            entries.erase(key);
        }
    }
    dir.reset();
    if (leave_files) return {};

    // Also clears entries whose files vanished by other means, since the rewrite checks only lines
    // added by others.
    drop_absent_entries(entries, folder);
    return rewrite_generated_list(list, std::move(entries), first_read);
}

namespace {

QUORVEX_COMMAND(cleanup_optimised_files) {
    QV_ARG(CleanupRequest, request, args.required<CleanupRequest>("request"));
    const std::string suffix(trim_white_space(request.suffix));
    // Counted after trimming, so padding with spaces cannot reach the minimum. A very short suffix
    // would match many unrelated names.
    if (code_point_count(suffix) < 3) return err("为避免误删，定期清理要求文件名后缀至少包含 3 个字符");
    const std::string given(trim_white_space(request.folder));
    // Links in the given path are resolved here, so a link to a folder is accepted as the starting
    // point, unlike one met during the walk.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr), &std::free);
    if (!resolved) return err("清理目录不存在或无法访问");
    const fs::path folder(resolved.get());
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err("清理目标不是文件夹");
    // Taken once, so a long run judges every folder against the same moment.
    const Clock::time_point cutoff = cleanup_cutoff(Clock::now(), request.olderThanSeconds);
    CleanupTally tally;
    QV_TRY(cleanup_folder_pass(folder, suffix, cutoff, tally));
    json::Writer w;
    w.begin_object().field("deleted", tally.deleted).field("skipped", tally.skipped).end_object();
    return shell::Answer::json_text(std::move(w).take());
}

}  // namespace

}  // namespace quorvex::jobs
