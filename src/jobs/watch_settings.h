// Watch settings as the watcher commands take them: the validation that turns a
// WatcherSettings record into the watched roots, the compact writer, and the outcome
// record {ok, paths, error} the watcher commands and the export answer with.
//
//   QV_ARG(engine::WatcherSettings, settings, args.required<engine::WatcherSettings>("settings"));
//   auto entries = validate_watch_settings(settings);   // creates missing output folders
//   if (!entries) return shell::Answer::json_text(CommandOutcome::refused(entries.error()).json());
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/compress/settings.h"

namespace quorvex::jobs {

inline constexpr std::string_view kOutputFolderSameFolder = "@same-folder";
// The output folder inside a watched root when `outputFolder` is empty.
inline constexpr std::string_view kDefaultOutputFolderName = "Quorvex";

// One watched root folder.
struct WatchEntry {
    std::filesystem::path root;  // canonical
    // The task that names this root, `outputFolder` canonical when it names a folder.
    engine::WatcherSettings settings;
};

// The watched roots of `settings` in task order, or the first refusal text. Creates
// missing output folders, which stay when a later check refuses.
Result<std::vector<WatchEntry>> validate_watch_settings(const engine::WatcherSettings& settings);

// Appends the compact JSON of `settings`: all 21 keys in order, profiles nested.
void serialize_watcher_settings(const engine::WatcherSettings& settings, std::string& out);

struct CommandOutcome {
    bool ok = true;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> error;

    static CommandOutcome success(std::optional<std::vector<std::string>> paths = std::nullopt) {
        return CommandOutcome{true, std::move(paths), std::nullopt};
    }
    static CommandOutcome refused(std::string text) { return CommandOutcome{false, std::nullopt, std::move(text)}; }

    // {"ok":..,"paths":..,"error":..}, exactly these keys in this order.
    std::string json() const;
};

}  // namespace quorvex::jobs
