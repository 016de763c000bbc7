/*
 * Turns changes under the watched roots, and on request the files already there, into jobs.
 * start_watcher validates the settings, builds one handler for the resulting roots, opens the
 * stream and then swaps the new watcher into the shared application state, where stop_watcher
 * later clears it. Notifications go through on_watch_event, which filters each path, picks its
 * root and calls start_job; scan_existing reaches start_job by a shorter filter of its own. The
 * Watcher owns handler and stream, while the stream's callback holds just a weak reference to the
 * handler.
 */
#include "jobs/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "common/clock.h"
#include "common/json.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "jobs/watch_pool.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "platform/event_sink.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

namespace {

// Depth of a path, the root directory included: "/a/b" gives 3. A trailing slash yields an empty
// component, which is skipped, so "/a/b/" gives 3 too.
std::size_t component_count(const fs::path& p) {
    std::size_t n = 0;
    for (const auto& c : p) {
        if (!c.empty() && c != ".") ++n;
    }
    return n;
}

bool names_folder(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool names_regular_file(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

WatcherEvent new_watch_event(std::string_view type, std::string message) {
    WatcherEvent e;
    e.time = now_ms();
    e.id = std::to_string(e.time) + "-" + std::to_string(::getpid());
    e.type = std::string(type);
    e.message = std::move(message);
    return e;
}

std::string watcher_event_json(const WatcherEvent& e) {
    json::Writer w;
    w.begin_object()
        .field("id", e.id)
        .field("type", e.type)
        .field("file", e.file)
        .field("output", e.output)
        .field("originalBytes", e.originalBytes)
        .field("outputBytes", e.outputBytes)
        .field("message", e.message)
        .field("time", e.time)
        .end_object();
    return std::move(w).take();
}

void emit_watcher_event(shell::App& app, const WatcherEvent& event) {
    (void)app.platform.get<platform::EventSink>().emit(kWatcherEventName, watcher_event_json(event));
}

std::optional<fs::path> watch_output_folder(const WatchEntry& entry) {
    const std::string& out = entry.settings.outputFolder;
    if (out == kOutputFolderSameFolder) return std::nullopt;
    if (out.empty()) return entry.root / kDefaultOutputFolderName;
    return fs::path(out);
}

const WatchEntry* find_watch_folder(const std::vector<WatchEntry>& entries, std::size_t from, const fs::path& file,
                                    const WatchEntry* best, std::size_t best_depth) {
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (!path_starts_with(file.native(), entries[i].root.native())) continue;
        const std::size_t depth = component_count(entries[i].root);
        // With roots /a (2 components) and /a/b (3), the file /a/b/x.png goes to /a/b whichever is
        // listed first. The >= lets a later entry with the same root replace an earlier one.
        if (best == nullptr || depth >= best_depth) {
            best = &entries[i];
            best_depth = depth;
        }
    }
    return best;
}

WatchHandler::WatchHandler(shell::App& app_, std::vector<WatchEntry> entries, InFlight in_flight, JobStarter start)
    : app(app_), entries_(std::move(entries)), in_flight_(std::move(in_flight)), start_(std::move(start)) {
    if (!start_) {
        // This default captures `this`, so the handler must stay at one address for as long as
        // jobs can be started through it.
        start_ = [this](const fs::path& file, engine::WatcherSettings settings) {
            queue_watch_job(app, file, std::move(settings), in_flight_, WatchPool::shared());
        };
    }
}

void WatchHandler::start_job(const fs::path& file, const WatchEntry& entry) {
    // Works on a clone because the entry serves later files as well.
    engine::WatcherSettings settings = engine::clone_settings(entry.settings);
    settings.inputFolder = display_path_string(entry.root);
    start_(file, std::move(settings));
}

void on_watch_event(WatchHandler& handler, const platform::FsNotification& notification) {
    if (const auto* error = std::get_if<platform::FsError>(&notification)) {
        emit_watcher_event(handler.app, new_watch_event("error", error->text));
        return;
    }
    const auto& event = std::get<platform::FsEvent>(notification);
    if (event.kind != platform::FsEventKind::create && event.kind != platform::FsEventKind::modify) return;

    std::vector<fs::path> candidates;
    for (const fs::path& p : event.paths) {
        // A path that has vanished also lands among the candidates; the regular-file test further
        // down drops it.
        if (!names_folder(p)) {
            candidates.push_back(p);
        } else if (event.kind == platform::FsEventKind::create) {
            // Files already inside a folder when it appears, for instance one moved in whole, may
            // bring no event of their own, so the folder is walked. A modification of a folder
            // adds nothing.
            for (auto& f : scan_dir_recursive(p)) candidates.push_back(std::move(f));
        }
    }

    const auto& entries = handler.entries();
    for (const fs::path& file : candidates) {
        std::size_t first = 0;
        while (first < entries.size() && !path_starts_with(file.native(), entries[first].root.native())) ++first;
        if (first == entries.size()) continue;
        const WatchEntry* entry =
            find_watch_folder(entries, first + 1, file, &entries[first], component_count(entries[first].root));

        if (!names_regular_file(file)) continue;
        if (!engine::is_supported_image_path(file)) continue;
        if (is_generated_output(file)) continue;
        // Without this test a result written into the output folder would come back as a new file
        // and start another job. Just the chosen entry's folder is compared.
        if (auto out = watch_output_folder(*entry); out && is_inside_folder(file, *out)) continue;

        // Repeated notifications for an unchanged file stop here, when the observation equals the
        // stored one. A file that can't be observed still goes on to start_job, with nothing
        // stored.
        if (auto seen = observe_file(file)) {
            auto it = handler.seen_files.find(file);
            if (it != handler.seen_files.end() && it->second == *seen) continue;
            // Bounds the map: it can reach 20001 entries, and the next recording empties it first.
            // A file forgotten this way starts again on its next event, even if unchanged.
            if (handler.seen_files.size() > kSeenFilesLimit) handler.seen_files.clear();
            handler.seen_files[file] = *seen;
        }
        handler.start_job(file, *entry);
    }
}

// If several entries share the root, a file can get one job per entry, whereas a notification
// picks a single entry. seen_files is left alone: on_watch_event uses it without a lock on the
// stream's thread, which may already be running during the scan.
void scan_existing(WatchHandler& handler, const fs::path& root) {
    for (const WatchEntry& entry : handler.entries()) {
        if (!same_path(entry.root.native(), root.native())) continue;
        const auto out = watch_output_folder(entry);
        for (const fs::path& file : scan_dir_recursive(entry.root)) {
            if (is_generated_output(file)) continue;
            if (out && is_inside_folder(file, *out)) continue;
            handler.start_job(file, entry);
        }
    }
}

namespace {

// The start's failure: an "error" event and the refusal.
shell::CommandResult refuse_start(shell::App& app, std::string text) {
    emit_watcher_event(app, new_watch_event("error", text));
    return shell::Answer::json_text(CommandOutcome::refused(std::move(text)).json());
}

QUORVEX_COMMAND(start_watcher) {
    QV_ARG(engine::WatcherSettings, settings, args.required<engine::WatcherSettings>("settings"));
    QV_ARG(std::optional<bool>, scan, args.optional<bool>("scanExisting"));
    shell::App& app = ctx.app;

    std::optional<fs::path> scan_root;
    if (scan.value_or(false)) {
        // No scan when the folder cannot be resolved; the start goes on.
        if (char* resolved = ::realpath(settings.inputFolder.c_str(), nullptr)) {
            // With a null buffer realpath allocates the result, so it is copied and then freed.
            // Being canonical, it can be matched against the entries' canonical roots.
            scan_root = fs::path(resolved);
            std::free(resolved);
        }
    }

    auto entries = validate_watch_settings(settings);
    if (!entries) return refuse_start(app, entries.error());
    const std::size_t count = entries->size();

    auto handler = std::make_shared<WatchHandler>(app, std::move(*entries), ctx.state().watcherInFlight);
    auto watcher = std::make_shared<Watcher>();
    watcher->handler = handler;
    // A callback arriving after the handler is gone does nothing, and one in progress keeps the
    // handler alive until it returns.
    std::weak_ptr<WatchHandler> weak = handler;
    watcher->stream = ctx.service<platform::FsStreams>().open([weak](const platform::FsNotification& n) {
        if (auto h = weak.lock()) on_watch_event(*h, n);
    });
    // Roots are added before the new watcher is published, so a root that can't be watched drops
    // this one and leaves the previous watcher running.
    for (const WatchEntry& entry : handler->entries()) {
        if (auto added = watcher->stream->add_root_recursive(entry.root); !added)
            return refuse_start(app, "无法监测 " + display_path_string(entry.root) + "：" + added.error());
    }

    // No lock is held while the refusal is emitted.
    bool poisoned = false;
    {
        auto running = ctx.state().watcher.lock();
        poisoned = running.poisoned();
        if (!poisoned) *running = watcher;  // the previous watcher, if any, ends here
    }
    if (poisoned) return refuse_start(app, std::string(shell::kWatcherPoisoned));
    {
        auto stored = ctx.state().watcherSettings.lock();
        poisoned = stored.poisoned();
        if (!poisoned) *stored = std::make_shared<const engine::WatcherSettings>(std::move(settings));
    }
    if (poisoned) return refuse_start(app, std::string(shell::kWatcherSettingsPoisoned));

    if (scan_root && count > 0) scan_existing(*handler, *scan_root);
    emit_watcher_event(app, new_watch_event("started", "正在监测 " + std::to_string(count) + " 个文件夹"));
    return shell::Answer::json_text(CommandOutcome::success().json());
}

// Clearing an empty slot has no effect, so stopping when nothing runs also succeeds and emits
// "stopped". Each lock is released at the end of its block, before the event goes out. A poisoned
// lock gives a command error here, where start_watcher answers with a refusal.
QUORVEX_COMMAND(stop_watcher) {
    {
        auto running = ctx.state().watcher.lock();
        if (running.poisoned()) return err(std::string(shell::kWatcherPoisoned));
        running->reset();
    }
    {
        auto stored = ctx.state().watcherSettings.lock();
        if (stored.poisoned()) return err(std::string(shell::kWatcherSettingsPoisoned));
        stored->reset();
    }
    emit_watcher_event(ctx.app, new_watch_event("stopped", "文件夹监测已停止"));
    return shell::Answer::json_text(CommandOutcome::success().json());
}

}  // namespace

}  // namespace quorvex::jobs
