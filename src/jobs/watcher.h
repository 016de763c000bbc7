// The folder watcher: one notification stream over every watched root, a handler that
// turns notifications into watch jobs, and the events "watcher:event" that report it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress/settings.h"
#include "jobs/watch_job.h"
#include "jobs/watch_settings.h"
#include "platform/fs_notify.h"

namespace quorvex::shell {
struct App;
}

namespace quorvex::jobs {

inline constexpr std::string_view kWatcherEventName = "watcher:event";
inline constexpr std::size_t kSeenFilesLimit = 20000;

struct WatcherEvent {
    std::string id;  // "{time}-{pid}"
    std::string type;
    std::optional<std::string> file;
    std::optional<std::string> output;
    std::optional<std::uint64_t> originalBytes;
    std::optional<std::uint64_t> outputBytes;
    std::optional<std::string> message;
    std::uint64_t time = 0;  // milliseconds since the Unix epoch
};

WatcherEvent new_watch_event(std::string_view type, std::string message);
// All eight keys in order, null never left out.
std::string watcher_event_json(const WatcherEvent& event);
// Whether it could be sent is of no interest to any caller.
void emit_watcher_event(shell::App& app, const WatcherEvent& event);

// The watch output folder of an entry: none for "@same-folder".
std::optional<std::filesystem::path> watch_output_folder(const WatchEntry& entry);

// Among `entries`, the one whose root holds `file` with the most components; at equal
// depth the later one. `best` (with `best_depth` components) is the entry so far.
const WatchEntry* find_watch_folder(const std::vector<WatchEntry>& entries, std::size_t from,
                                    const std::filesystem::path& file, const WatchEntry* best,
                                    std::size_t best_depth);

// Starts the job for one file; the settings' inputFolder already names its root.
using JobStarter = std::function<void(const std::filesystem::path& file, engine::WatcherSettings settings)>;

class WatchHandler {
public:
    // `start` defaults to queue_watch_job on the shared pool.
    WatchHandler(shell::App& app, std::vector<WatchEntry> entries, InFlight in_flight, JobStarter start = nullptr);

    const std::vector<WatchEntry>& entries() const { return entries_; }
    // The job for `file` under `entry`.
    void start_job(const std::filesystem::path& file, const WatchEntry& entry);

    shell::App& app;
    std::map<std::filesystem::path, FileObservation> seen_files;

private:
    std::vector<WatchEntry> entries_;
    InFlight in_flight_;
    JobStarter start_;
};

// One notification, on the stream's thread.
void on_watch_event(WatchHandler& handler, const platform::FsNotification& notification);

// The existing images under every entry whose root is `root`, outputs and listed files
// left out, each started as a job.
void scan_existing(WatchHandler& handler, const std::filesystem::path& root);

// The running watcher: dropping it ends its stream.
class Watcher {
public:
    std::shared_ptr<WatchHandler> handler;
    std::unique_ptr<platform::FsEventStream> stream;
    ~Watcher() { stream.reset(); }  // the stream first: its thread calls the handler
};

}  // namespace quorvex::jobs
