/*
 * Carries one watched image from its arrival to a written output and the event that reports it. A
 * path is resolved first and must lie below the watched root; the resolved path then goes into the
 * shared in-flight set, which keeps out a second job for the same file. Then the job waits for the
 * file to settle, reads it through one descriptor, tests whether work is needed, compresses in
 * memory, names the result and writes it. Failures come back as texts, which run_entered turns
 * into an event before it takes the path out of the set.
 */
#include "jobs/watch_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "engine/codec/recognise.h"
#include "engine/compress/commands.h"
#include "engine/pixels/resize.h"
#include "engine/svg/svg.h"
#include "jobs/folder_pattern.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "jobs/quick_compress.h"
#include "jobs/rename_rules.h"
#include "jobs/watch_pool.h"
#include "jobs/watcher.h"
#include "lib/app.h"
#include "platform/desktop_services.h"
#include "platform/notifier.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

void sleep_for(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

Result<FileObservation> observe_file(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return err(last_os_error_text());
    FileObservation o;
    o.size = static_cast<std::uint64_t>(st.st_size);
    o.mtime = std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return o;
}

// The first poll only fills `previous`; each equal comparison after it raises `stable`, and the
// third in a row returns. An untouched file thus passes on the fourth poll, after 4 x 250 ms = 1
// s, while one that keeps changing is given up after 40 polls, about 10 s.
Result<void> settle_wait(const fs::path& source, const Sleeper& sleep) {
    std::optional<FileObservation> previous;
    int stable = 0;
    for (int poll = 0; poll < kSettlePolls; ++poll) {
        sleep(kSettleInterval);
        auto now = observe_file(source);
        if (!now) return err(now.error());
        // An empty file never counts as settled, since a copy may have created the name before
        // writing its first byte.
        const bool same = previous && now->size == previous->size && now->size != 0 && now->mtime == previous->mtime;
        if (same) {
            if (stable >= 2) return {};
            ++stable;
        } else {
            stable = 0;
        }
        previous = *now;
    }
    return err(std::string(kNotSettledText));
}

namespace {

engine::Bytes as_bytes(std::string_view s) {
    return engine::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Any format text but JPEG or WebP is tested as PNG. "keep" does not get here, because
// needs_processing answers it earlier.
engine::ImageFormat need_test_target(const std::string& format) {
    if (format == "image/jpeg") return engine::ImageFormat::Jpeg;
    if (format == "image/webp") return engine::ImageFormat::WebP;
    return engine::ImageFormat::Png;
}

// The three formats the need test tells apart, by their standard signatures.
std::optional<engine::ImageFormat> signature_format(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return engine::ImageFormat::Jpeg;
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return engine::ImageFormat::Png;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return engine::ImageFormat::WebP;
    return std::nullopt;
}

}  // namespace

// An SVG needs work whatever the settings. For the rest, the size the settings would give is
// compared with the decoded one, and the signature with the wanted format: a JPEG whose target
// size equals its own gives false for "image/jpeg" and true for "image/webp".
Result<bool> needs_processing(std::string_view bytes, const engine::WatcherSettings& s, std::string_view extension) {
    if (engine::is_svg(as_bytes(bytes))) return true;
    auto image = engine::decode_image_bytes(as_bytes(bytes), extension);
    if (!image) return err(image.error());
    const engine::ResizeFields fields{s.resize, s.resizeMode, s.maxWidth, s.maxHeight, s.scale};
    const auto target = engine::resize_target(image->width, image->height, fields);
    const bool resized = target != std::pair(image->width, image->height);
    if (s.format == "keep") return resized;
    // The format is read from the bytes, so a PNG named a.jpg counts as PNG. A source of another
    // kind, such as GIF, has no signature here and needs processing.
    const auto source_format = signature_format(bytes);
    if (!source_format || *source_format != need_test_target(s.format)) return true;
    return resized;
}

// Size, width and height reach the template only when there is no folder rule. A rule that matches
// no folder is an error, so run_guarded stops before anything is written.
Result<std::string> build_output_path(const fs::path& source, const engine::WatcherSettings& s,
                                      std::string_view extension, std::uint64_t size, std::uint32_t width,
                                      std::uint32_t height) {
    const std::string stem = source_stem(source);
    if (!s.folderRename) {
        std::string suffix(trim_white_space(s.outputSuffix));
        if (suffix.empty()) suffix = "-quorvex";
        return render_output_name(s.renameTemplate, stem, suffix, extension, size, width, height);
    }
    const auto& rule = *s.folderRename;
    auto pattern = FolderPattern::compile(rule.folderPattern);
    if (!pattern) return err(pattern.error());
    auto match = match_folder_pattern(source, fs::path(s.inputFolder), *pattern);
    if (!match) return err(std::string(kNoFolderMatchText));
    const std::string code = join_captures(match->groups, rule);
    // The index is a constant 1, as a job sees a single file; check_folder_rule refuses templates
    // that hold "{index".
    return apply_rename_template(rule.renameTemplate, stem, extension, match->folder, match->matched, match->groups,
                                 code, rule.wordSeparator, 1);
}

// The name is recorded before the bytes are written, so the folder's list already holds the file
// when its content lands.
Result<fs::path> write_recorded_output(const fs::path& folder, std::string_view file_name, std::string_view bytes) {
    QV_TRY(create_folder_all(folder));
    auto created = create_unique_output(folder, file_name);
    if (!created) return err(created.error());
    // Closes the descriptor before the name is removed. It reads `created` by reference, so it
    // must not run once the path has been moved out.
    auto discard = [&] {
        created->fd = files::Fd();
        ::unlink(created->path.c_str());
    };
    if (auto recorded = record_generated_file(folder, created->path); !recorded) {
        discard();
        return err(recorded.error());
    }
    auto written = files::write_all(created->fd.get(), bytes);
    // close is checked too, because some file systems report a failed write only there.
    if (written) written = created->fd.close();
    if (!written) {
        discard();
        return err(written.error());
    }
    return std::move(created->path);
}

std::string notification_body(std::string_view source_name, std::string_view output_name, std::uint64_t source_size,
                              std::uint64_t output_size) {
    // Whole KB, rounded down: 1535 bytes show as 1 KB, 1023 as 0 KB.
    return std::string(source_name) + " → " + std::string(output_name) + " · " + std::to_string(source_size / 1024) +
           " KB → " + std::to_string(output_size / 1024) + " KB";
}

void hand_off_to_dropzone(platform::DesktopServices* desktop, const Sleeper& sleep,
                          const std::function<void()>& emit) {
    if (desktop != nullptr) {
        auto shown = desktop->show_dropzone();
        if (shown && *shown) sleep(kDropzoneCreatedWait);
    }
    emit();
    if (desktop != nullptr) desktop->resize_dropzone(kDropzoneWidth, kDropzoneHeight);
}

namespace {

// Enters `source` in the set; false when another job has it already.
bool enter_in_flight(const InFlight& in_flight, const fs::path& source) {
    auto set = in_flight->lock();  // a poisoned set is used all the same
    return set->insert(source).second;
}

void leave_in_flight(const InFlight& in_flight, const fs::path& source) {
    auto set = in_flight->lock();
    set->erase(source);
}

// The `file` of an error event: the name, or null when it is not UTF-8.
std::optional<std::string> error_file(const fs::path& source) {
    const std::string name = source.filename().native();
    if (!text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

void emit_error(shell::App& app, const fs::path& source, std::string text) {
    WatcherEvent e = new_watch_event("error", std::move(text));
    e.file = error_file(source);
    emit_watcher_event(app, e);
}

// The refusal of a source whose links lead out of the watched tree; the event names the
// file as the watcher found it.
void refuse_outside(shell::App& app, const fs::path& given) {
    emit_error(app, given, outside_watched_folder_text(display_path_string(given.filename())));
}

std::string_view as_text(const engine::ByteBuffer& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Steps after the guard; an error text ends the job with an "error" event.
Result<void> run_guarded(shell::App& app, const fs::path& source, const fs::path& given,
                         const engine::WatcherSettings& s) {
    QV_TRY(settle_wait(source, &sleep_for));
    // An output of an earlier job ends quietly here, without an event; otherwise a task writing
    // into its own watched tree would process its own results again.
    if (is_generated_output(source)) return {};
    // Checked again on the descriptor read: a link swapped in after the path was resolved
    // reaches nothing outside the tree.
    files::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    if (!fd.valid()) return err(last_os_error_text());
    if (!inside_watched_tree(files::fd_path(fd.get()).value_or(source), s.inputFolder)) {
        refuse_outside(app, given);
        return {};
    }
    struct stat st;
    // Taken from the descriptor, so the size reported at the end belongs to the file that was
    // read, whatever the path names by then.
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    const auto source_size = static_cast<std::uint64_t>(st.st_size);
    auto source_bytes = engine::read_image_fd(fd.get());
    if (!source_bytes) return err(source_bytes.error());
    fd = files::Fd();
    // A folder rule asks for a new name even when format and size already fit, so it turns this
    // test off.
    if (s.onlyWhenNeeded && !s.folderRename) {
        auto needed = needs_processing(as_text(*source_bytes), s, engine::extension_for_mime(source, "keep"));
        if (!needed) return err(needed.error());
        if (!*needed) return {};
    }

    fs::path folder;
    if (s.outputFolder == kOutputFolderSameFolder) {
        if (!source.has_filename() || !source.has_parent_path()) return err(std::string(kNoSourceFolderText));
        folder = source.parent_path();
    } else if (s.outputFolder.empty()) {
        folder = fs::path(s.inputFolder) / kDefaultOutputFolderName;
    } else {
        folder = s.outputFolder;
    }

    auto compressed = compress_source_bytes(std::move(*source_bytes), source, s);
    if (!compressed) return err(compressed.error());
    const engine::ByteBuffer& bytes = compressed->bytes;
    const engine::Dimensions size = output_dimensions(bytes, source);
    // Naming follows compression, since extension, size and dimensions come from the finished
    // bytes.
    auto name = build_output_path(source, s, compressed->ext, bytes.size(), size.width, size.height);
    if (!name) return err(name.error());
    auto written = write_recorded_output(
        folder, *name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return err(written.error());

    const std::string source_name = display_path_string(source.filename());
    const std::string output_name = display_path_string(written->filename());
    if (s.notifyOnComplete) {
        if (auto* notifier = app.platform.find<platform::Notifier>())
            (void)notifier->notify(kNotifyTitle, notification_body(source_name, output_name, source_size, bytes.size()));
    }

    WatcherEvent e = new_watch_event("success", "已处理 " + output_name);
    e.file = display_path_string(source);
    e.output = display_path_string(*written);
    e.originalBytes = source_size;
    e.outputBytes = bytes.size();
    if (s.showFloatingResult)
        hand_off_to_dropzone(app.platform.find<platform::DesktopServices>(), &sleep_for,
                             [&] { emit_watcher_event(app, e); });
    else
        emit_watcher_event(app, e);
    return {};
}

// Expects the caller to have put `source` in the set, and takes it out after a success and a
// returned error alike.
void run_entered(shell::App& app, const fs::path& source, const fs::path& given,
                 const engine::WatcherSettings& settings, const InFlight& in_flight) {
    auto done = run_guarded(app, source, given, settings);
    if (!done) emit_error(app, source, done.error());
    leave_in_flight(in_flight, source);
}

// The source resolved, or nothing when it leads out of the watched tree; that refusal is
// reported at once, before the job takes its place in the in-flight set.
std::optional<fs::path> resolve_within_tree(shell::App& app, const fs::path& given,
                                            const engine::WatcherSettings& settings) {
    // Links are resolved before the in-flight check, so two links to one file lead to the same
    // entry.
    fs::path source = canonical_or_as_passed(given);
    if (inside_watched_tree(source, settings.inputFolder)) return source;
    refuse_outside(app, given);
    return std::nullopt;
}

}  // namespace

std::string outside_watched_folder_text(std::string_view name) {
    return std::string(name) + " 指向的文件不在监视的文件夹内 / " + std::string(name) +
           " points outside the watched folder";
}

// Strictly below: for the root "/w" the path "/w/a.png" passes and "/w" itself does not. An empty
// root holds nothing.
bool inside_watched_tree(const fs::path& real, std::string_view root) {
    // The root reaches the job as text (bad bytes as U+FFFD), so the path is compared so too.
    const std::string path = text::from_bytes_lossy(real.native());
    return !root.empty() && path_starts_with(path, root) && !same_path(path, root);
}

void watch_job(shell::App& app, const fs::path& source_path, engine::WatcherSettings settings, InFlight in_flight) {
    const auto source = resolve_within_tree(app, source_path, settings);
    if (!source || !enter_in_flight(in_flight, *source)) return;
    run_entered(app, *source, source_path, settings, in_flight);
}

// Taking the entry on the calling thread means a second report of a file is dropped even while the
// first job still waits in the queue.
void queue_watch_job(shell::App& app, const fs::path& source_path, engine::WatcherSettings settings,
                     InFlight in_flight, WatchPool& pool) {
    const auto resolved = resolve_within_tree(app, source_path, settings);
    if (!resolved || !enter_in_flight(in_flight, *resolved)) return;
    const fs::path& source = *resolved;
    // `app` is held by reference and must outlive the job. The rest is copied or moved in,
    // `source` included, since capturing a reference by value copies the path itself.
    auto queued = pool.submit([&app, source, given = source_path, settings = std::move(settings), in_flight]() {
        run_entered(app, source, given, settings, in_flight);
    });
    if (!queued) {
        // The job will not run, so nothing else would take the entry out, and later reports of
        // this file would be ignored.
        leave_in_flight(in_flight, source);
        emit_error(app, source, queued.error());
    }
}

}  // namespace quorvex::jobs
