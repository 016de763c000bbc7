/*
 * Carries out a batch rename on disk. apply_batch_rename plans from the current tree, turns the
 * ready entries into pairs and hands them to carry_out_renames, which picks plain copies,
 * conversions beside the originals, or a staged run that first moves the sources to temporary
 * names. These modes reach the disk through RenameFileOps, whose defaults use the single-file
 * helpers at the top. Those helpers clean up a target they created when a later step fails, and
 * the undo in the modes relies on that: it covers only files whose step succeeded.
 */
#include "jobs/rename_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "engine/codec/formats.h"
#include "engine/compress/commands.h"
#include "engine/compress/compress.h"
#include "lib/commands.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

std::vector<RenamePair> rename_pairs(const RenamePlan& plan) {
    std::vector<RenamePair> pairs;
    for (const auto& e : plan.entries)
        if (e.ready) pairs.push_back(RenamePair{e.source_path, e.target_path, e.source, e.target});
    return pairs;
}

// ---- single files ---------------------------------------------------------------------------

namespace {

int system_link(const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }
int system_unlink(const char* path) { return ::unlink(path); }

// A new file for writing; never through a link, never over an existing name.
Result<files::Fd> create_exclusive(const fs::path& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_os_error_text());
    return files::Fd(fd);
}

Result<files::Fd> open_for_reading(const fs::path& path) {
    int fd;
    do {
        // O_NOFOLLOW fails on a path that ends in a symbolic link, so the copying code refuses
        // links, while a hard-link move takes the link itself along.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_os_error_text());
    return files::Fd(fd);
}

Result<void> copy_bytes(int from, int to) {
    std::string buffer(std::size_t{1} << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        // End of file is the only way out with success; a short read just leads to another round
        // of the loop.
        if (n == 0) return {};
        QV_TRY(files::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
}

Result<void> sync_fd(int fd) {
    if (::fsync(fd) != 0) return err(last_os_error_text());
    return {};
}

// The source's mtime on the target; the access time is left alone.
Result<void> copy_mtime(const struct stat& source, int target) {
    // futimens takes the access time first and the modification time second; UTIME_OMIT in the
    // nanosecond field makes it ignore the first.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    if (::futimens(target, times) != 0) return err(last_os_error_text());
    return {};
}

// Copies into the new file `to`, which the caller deletes when this fails.
Result<void> fill_copy(int source, bool keep_mode, files::Fd& target) {
    // The bytes go first, because writing would put a fresh mtime over the copied one. The fsync
    // follows the time and mode changes so that it covers them too, and the result of close is
    // passed on.
    QV_TRY(copy_bytes(source, target.get()));
    struct stat st;
    if (::fstat(source, &st) != 0) return err(last_os_error_text());
    QV_TRY(copy_mtime(st, target.get()));
    if (keep_mode && ::fchmod(target.get(), st.st_mode & 0777) != 0) return err(last_os_error_text());
    QV_TRY(sync_fd(target.get()));
    return target.close();
}

Result<void> copy_new(const fs::path& from, const fs::path& to, mode_t create_mode, bool keep_mode) {
    // The target is claimed before the source is opened. If the name is taken, this returns
    // without an unlink, since the file under that name is not ours; later failures delete what
    // was created here.
    auto target = create_exclusive(to, create_mode);
    if (!target) return err(target.error());
    auto source = open_for_reading(from);
    if (!source) {
        *target = files::Fd();
        ::unlink(to.c_str());
        return err(source.error());
    }
    auto filled = fill_copy(source->get(), keep_mode, *target);
    if (!filled) {
        *target = files::Fd();
        ::unlink(to.c_str());
        return filled;
    }
    return {};
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

Result<void> sync_folder_of_path(const fs::path& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_os_error_text());
    files::Fd hold(fd);
    return sync_fd(fd);
}

}  // namespace

const MoveSystemCalls& system_move_calls() {
    static const MoveSystemCalls calls{&system_link, &system_unlink};
    return calls;
}

Result<void> move_without_overwrite(const fs::path& from, const fs::path& to, const MoveSystemCalls& calls) {
    if (calls.link(from.c_str(), to.c_str()) != 0) {
        // Saved at once, because a later call may overwrite errno.
        const int link_error = errno;
        if (link_error == EEXIST) return err(os_error_text(link_error));
        // Another volume, no hard links, or protected links: copy. The copy starts private
        // and takes the source's permission bits once it is complete.
        QV_TRY(copy_new(from, to, 0600, true));
        auto synced = sync_folder_of_path(folder_of(to));
        if (!synced) {
            ::unlink(to.c_str());
            return synced;
        }
    }
    if (calls.unlink(from.c_str()) != 0) {
        // The text is taken before the clean-up unlink, which could change errno. The source is
        // still in place, so removing the new name restores the start.
        const std::string e = last_os_error_text();
        ::unlink(to.c_str());
        return err(e);
    }
    return {};
}

Result<void> copy_to_new_file(const fs::path& from, const fs::path& to) { return copy_new(from, to, 0666, false); }

engine::WatcherSettings rename_conversion_settings(const BatchRenameRequest& rule) {
    engine::WatcherSettings s;
    s.mode = "manual";
    // Brings quality into 1 to 100: 0 becomes 1 and 250 becomes 100.
    s.quality = std::clamp<std::uint8_t>(rule.quality, 1, 100);
    s.scale = 100;
    s.format = rule.outputFormat;
    s.stripMetadata = true;
    s.preventLarger = false;
    s.resize = false;
    s.resizeMode = "shrink";
    s.maxWidth = engine::kNoLimit;
    s.maxHeight = engine::kNoLimit;
    s.targetSizeKb = 0;
    s.onlyWhenNeeded = false;
    s.notifyOnComplete = false;
    s.showFloatingResult = false;
    return s;
}

Result<void> convert_file(const fs::path& input, const fs::path& name_source, const fs::path& target,
                          const BatchRenameRequest& rule) {
    auto bytes = engine::read_image_file(input);
    if (!bytes) return err(bytes.error());
    // The kind comes from name_source, because in a staged run the input has a temporary name
    // ending in .tmp, which says nothing about the image. Encoding finishes before the target is
    // created, so a bad image leaves no empty file behind.
    auto out = engine::compress_image(std::move(*bytes), engine::extension_for_mime(name_source, "keep"),
                                      rename_conversion_settings(rule));
    if (!out) return err(out.error());

    auto fd = create_exclusive(target, 0666);
    if (!fd) return err(fd.error());
    const std::string_view data(reinterpret_cast<const char*>(out->bytes.data()), out->bytes.size());
    auto written = files::write_all(fd->get(), data);
    if (written) {
        struct stat st;
        // Set after the write, which would otherwise replace it. Failing to read or set the time
        // does not fail the conversion, unlike in fill_copy.
        if (::stat(input.c_str(), &st) == 0) (void)copy_mtime(st, fd->get());
        written = sync_fd(fd->get());
    }
    if (written) written = fd->close();
    if (!written) {
        *fd = files::Fd();
        ::unlink(target.c_str());
        return written;
    }
    return {};
}

// ---- the operations layer -------------------------------------------------------------------

Result<void> RenameFileOps::move(const fs::path& from, const fs::path& to) { return move_without_overwrite(from, to); }

Result<void> RenameFileOps::copy(const fs::path& from, const fs::path& to) { return copy_to_new_file(from, to); }

Result<void> RenameFileOps::convert(const fs::path& input, const fs::path& name_source, const fs::path& target,
                                    const BatchRenameRequest& rule) {
    return convert_file(input, name_source, target, rule);
}

Result<void> RenameFileOps::remove(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return err(last_os_error_text());
    return {};
}

Result<void> RenameFileOps::sync_folder(const fs::path& folder) { return sync_folder_of_path(folder); }

// Any stat failure reads as free, including a dangling link or a folder that may not be searched.
// The answer is only a hint; the exclusive link or create in the default move still refuses a name
// that exists.
bool RenameFileOps::taken(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t RenameFileOps::now_ms() { return quorvex::now_ms(); }

std::uint64_t RenameFileOps::pid() { return static_cast<std::uint64_t>(::getpid()); }

RenameFileOps& system_rename_ops() {
    static RenameFileOps ops;
    return ops;
}

fs::path temporary_rename_path(const fs::path& source, std::size_t index, RenameFileOps& ops) {
    const fs::path folder = folder_of(source);
    const std::string prefix = ".quorvex-rename-" + std::to_string(ops.pid()) + "-";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // With pid 812, time 1700000000000, index 3 and attempt 0 the name is
        // .quorvex-rename-812-1700000000000-3-0.tmp. The index keeps two pairs apart within the
        // same millisecond.
        fs::path candidate = folder / (prefix + std::to_string(ops.now_ms()) + "-" + std::to_string(index) + "-" +
                                       std::to_string(attempt) + ".tmp");
        if (!ops.taken(candidate)) return candidate;
    }
    // This last name is returned without a taken check; if it exists, the move onto it fails.
    return folder / (prefix + std::to_string(index) + ".tmp");
}

// ---- carrying out ---------------------------------------------------------------------------

namespace {

std::string with_cause(std::string_view what, const std::string& path_text, const std::string& cause) {
    return std::string(what) + path_text + "：" + cause;
}

Result<std::uint64_t> copy_mode(const std::vector<RenamePair>& pairs, RenameFileOps& ops) {
    std::vector<const RenamePair*> done;
    for (const auto& p : pairs) {
        auto copied = ops.copy(p.source, p.target);
        if (!copied) {
            // When the fourth of six copies fails, the third, second and first targets are removed
            // and the last two are not tried. The failed target is not in done: its copy removed
            // its own partial file, or the name belonged to an older file that must stay.
            for (auto it = done.rbegin(); it != done.rend(); ++it) (void)ops.remove((*it)->target);
            return err(with_cause("无法复制到 ", p.target_text, copied.error()));
        }
        done.push_back(&p);
    }
    return static_cast<std::uint64_t>(pairs.size());
}

// Runs one conversion job per (input, pair) on the data-parallel pool, waiting for all.
// On any failure the successful targets are deleted and the first failure's text returned.
Result<void> convert_all(const std::vector<std::pair<fs::path, const RenamePair*>>& jobs,
                         const BatchRenameRequest& rule, RenameFileOps& ops) {
    const auto results = rt::parallel_map(jobs.size(), [&](std::size_t i) -> Result<fs::path> {
        // ops.convert may run on several threads at once, so an override of it must allow that.
        const RenamePair& p = *jobs[i].second;
        // An exception (out of memory) must still reach the undo below, not skip it.
        Result<void> done = err("conversion failed");
        try {
            done = ops.convert(jobs[i].first, p.source, p.target, rule);
        } catch (const std::exception& e) {
            done = err(e.what());
        }
        if (!done) return err(with_cause("无法转换到 ", p.target_text, done.error()));
        return p.target;
    });
    const auto failed = std::find_if(results.begin(), results.end(), [](const auto& r) { return !r.ok(); });
    if (failed == results.end()) return {};
    // Only the targets made here go. A failed job has cleaned up after itself, or met a file that
    // was there before.
    for (const auto& r : results)
        if (r.ok()) (void)ops.remove(r.value());
    return err(failed->error());
}

Result<std::uint64_t> direct_conversion(const std::vector<RenamePair>& pairs, const BatchRenameRequest& rule,
                                        RenameFileOps& ops) {
    std::vector<std::pair<fs::path, const RenamePair*>> jobs;
    for (const auto& p : pairs) jobs.emplace_back(p.source, &p);
    QV_TRY(convert_all(jobs, rule, ops));
    return static_cast<std::uint64_t>(pairs.size());
}

Result<std::uint64_t> staged_mode(const std::vector<RenamePair>& pairs, const BatchRenameRequest& rule,
                                  bool convert, RenameFileOps& ops) {
    // Every source is moved aside before any target is written. For pairs a to b and b to c this
    // frees b before a needs it; renaming one by one would find b taken.
    std::vector<StagedRename> staged;
    staged.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RenamePair& p = pairs[i];
        fs::path temporary = temporary_rename_path(p.source, i, ops);
        auto moved = ops.move(p.source, temporary);
        if (!moved) {
            // The failed pair is not in staged, so only the earlier sources go back, last first.
            for (auto it = staged.rbegin(); it != staged.rend(); ++it) (void)ops.move(it->temporary, it->pair.source);
            return err(with_cause("无法暂存 ", p.source_text, moved.error()));
        }
        staged.push_back(StagedRename{p, std::move(temporary)});
    }

    if (convert) {
        std::vector<std::pair<fs::path, const RenamePair*>> jobs;
        // staged no longer grows, so pointers to its pairs stay valid. The input is the temporary
        // path, while the pair still gives convert_all the original name and extension.
        for (const auto& s : staged) jobs.emplace_back(s.temporary, &s.pair);
        const auto move_back = [&] {
            for (auto it = staged.rbegin(); it != staged.rend(); ++it)
                if (ops.taken(it->temporary)) (void)ops.move(it->temporary, it->pair.source);
        };
        auto converted = convert_all(jobs, rule, ops);
        if (!converted) {
            move_back();
            return err(converted.error());
        }
        // The new files must survive a crash before the originals go; if their folder
        // cannot be synced, the originals come back instead.
        std::set<fs::path> folders;
        // A set, so 200 targets in three folders cost three syncs.
        for (const auto& s : staged) folders.insert(folder_of(s.pair.target));
        for (const auto& folder : folders) {
            auto synced = ops.sync_folder(folder);
            if (synced) continue;
            // The new files must go before move_back, because a target may sit on the name another
            // original returns to, and a move refuses a taken name.
            for (const auto& s : staged) (void)ops.remove(s.pair.target);
            move_back();
            // The error belongs to a folder but the message names a file. The search finds one,
            // since the set was filled from these same pairs.
            const auto first = std::find_if(staged.begin(), staged.end(),
                                            [&](const StagedRename& s) { return folder_of(s.pair.target) == folder; });
            return err(with_cause("无法完成 ", first->pair.source_text, synced.error()));
        }
        for (const auto& s : staged) {
            auto removed = ops.remove(s.temporary);
            if (!removed) return err(with_cause("无法完成 ", s.pair.source_text, removed.error()));
        }
        return static_cast<std::uint64_t>(pairs.size());
    }

    std::vector<const StagedRename*> completed;
    for (const auto& s : staged) {
        auto moved = ops.move(s.temporary, s.pair.target);
        if (!moved) {
            // Finished pairs go straight from target to source, newest first, since their
            // temporary names no longer exist.
            for (auto it = completed.rbegin(); it != completed.rend(); ++it)
                (void)ops.move((*it)->pair.target, (*it)->pair.source);
            // Meant for the pair that failed and those not reached. For a finished pair the
            // temporary file is gone, so its move fails and is ignored.
            for (const auto& back : staged) (void)ops.move(back.temporary, back.pair.source);
            return err(with_cause("无法写入 ", s.pair.target_text, moved.error()));
        }
        completed.push_back(&s);
    }
    return static_cast<std::uint64_t>(pairs.size());
}

}  // namespace

Result<std::uint64_t> carry_out_renames(const std::vector<RenamePair>& pairs, const BatchRenameRequest& rule,
                                        RenameFileOps& ops) {
    if (pairs.empty()) return std::uint64_t{0};
    // With webp and preserveOriginal set, new files are encoded beside the originals; with keep or
    // an empty format and preserveOriginal off, files are only moved.
    const bool convert = !rule.outputFormat.empty() && rule.outputFormat != "keep";
    if (rule.preserveOriginal) return convert ? direct_conversion(pairs, rule, ops) : copy_mode(pairs, ops);
    return staged_mode(pairs, rule, convert, ops);
}

Result<RenamePlan> apply_batch_rename(const BatchRenameRequest& rule, RenameFileOps& ops) {
    auto plan = plan_batch_rename(rule);
    if (!plan) return err(plan.error());
    auto renamed = carry_out_renames(rename_pairs(*plan), rule, ops);
    if (!renamed) return err(renamed.error());
    plan->renamed = *renamed;
    const auto entries = static_cast<std::uint64_t>(plan->entries.size());
    // Replaces the planned count: 10 entries with 7 renamed give 3. The comparison keeps the
    // unsigned subtraction from wrapping.
    plan->skipped = entries > plan->renamed ? entries - plan->renamed : 0;
    return std::move(*plan);
}

namespace {

QUORVEX_COMMAND(apply_batch_rename) {
    QV_ARG(BatchRenameRequest, rule, args.required<BatchRenameRequest>("request"));
    auto plan = apply_batch_rename(rule);
    if (!plan) return err(plan.error());
    return shell::Answer::json_text(rename_plan_json(*plan));
}

}  // namespace

}  // namespace quorvex::jobs
