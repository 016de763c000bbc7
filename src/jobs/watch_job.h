// One image found by the folder watcher, carried to a written output: in-flight guard,
// settle wait, need test, compression, naming, exclusive write, notification and event.
//
//   queue_watch_job(app, path, settings, state.watcherInFlight);   // guard now, rest on the pool
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/poisonable_mutex.h"
#include "common/result.h"
#include "engine/compress/settings.h"
#include "lib/desktop_state.h"

namespace quorvex::shell {
struct App;
}
namespace quorvex::platform {
class DesktopServices;
}

namespace quorvex::jobs {

class WatchPool;

using InFlight = std::shared_ptr<PoisonableMutex<shell::PathSet>>;

inline constexpr std::string_view kNotSettledText = "图片仍在写入，请完成复制后重试";
inline constexpr std::string_view kNoFolderMatchText = "父目录中没有匹配项，已保留原图";
inline constexpr std::string_view kNotifyTitle = "Quorvex · 图片处理完成";
inline constexpr int kSettlePolls = 40;
inline constexpr std::chrono::milliseconds kSettleInterval{250};
inline constexpr std::chrono::milliseconds kDropzoneCreatedWait{250};
inline constexpr std::uint32_t kDropzoneWidth = 420;
inline constexpr std::uint32_t kDropzoneHeight = 320;

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds ms);

// Size and modification time (links followed); no time when the system gives none.
struct FileObservation {
    std::uint64_t size = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> mtime;  // seconds, nanoseconds
    bool operator==(const FileObservation&) const = default;
};
Result<FileObservation> observe_file(const std::filesystem::path& path);

// Polls every 250 ms until size (not 0) and time held over three comparisons in a row,
// at most 40 polls.
Result<void> settle_wait(const std::filesystem::path& source, const Sleeper& sleep);

// Whether the source bytes need processing for `settings` (format and size); `extension`
// is the source file's (TGA is told by it).
Result<bool> needs_processing(std::string_view bytes, const engine::WatcherSettings& settings,
                              std::string_view extension = {});

// The output file name: the template with the trimmed suffix, or the folder-name rule.
Result<std::string> build_output_path(const std::filesystem::path& source, const engine::WatcherSettings& settings,
                                      std::string_view extension, std::uint64_t size, std::uint32_t width,
                                      std::uint32_t height);

// Creates a free name exclusively, records it in the folder's list, then writes the
// bytes; the new file is deleted when recording or writing fails.
Result<std::filesystem::path> write_recorded_output(const std::filesystem::path& folder, std::string_view file_name,
                                                    std::string_view bytes);

// "a.png → a-quorvex.webp · 0 KB → 0 KB"
std::string notification_body(std::string_view source_name, std::string_view output_name,
                              std::uint64_t source_size, std::uint64_t output_size);

// Show the floating window, wait when it was just created, emit, then ask for 420 x 320.
// A missing service or a failed show is ignored.
void hand_off_to_dropzone(platform::DesktopServices* desktop, const Sleeper& sleep,
                          const std::function<void()>& emit);

// "{name} 指向的文件不在监视的文件夹内 / {name} points outside the watched folder": the
// refusal of a link whose target lies outside the watched root.
std::string outside_watched_folder_text(std::string_view name);
// Whether `real`, a path with its links resolved, lies below the watched root, given as
// the job's settings carry it (text).
bool inside_watched_tree(const std::filesystem::path& real, std::string_view root);

// The whole job on the calling thread, guard included. A source whose links lead out of
// the watched root (`settings.inputFolder`) is refused with an "error" event naming it.
void watch_job(shell::App& app, const std::filesystem::path& source_path, engine::WatcherSettings settings,
               InFlight in_flight);

// The guard now (a source already in flight ends here quietly), the rest on `pool`. When
// the pool refuses, the entry is released and an "error" event carries the reason.
void queue_watch_job(shell::App& app, const std::filesystem::path& source_path, engine::WatcherSettings settings,
                     InFlight in_flight, WatchPool& pool);

}  // namespace quorvex::jobs
