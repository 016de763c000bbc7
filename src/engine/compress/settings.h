// Compression settings: what the interface and the MCP tools send (QuickCompressSettings)
// and what every compression operation takes (WatcherSettings, which is also a folder-watch
// task's configuration).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::engine {

struct QuickCompressSettings {
    std::string mode = "manual";
    std::uint8_t quality = 0;
    double scale = 0;
    std::string format;
    bool stripMetadata = false;
    bool preventLarger = false;
    std::string exportMode;
    std::string exportSuffix;
    std::string renameTemplate;
    std::optional<std::string> fixedFolder;
    std::uint32_t targetSizeKb = 0;
    bool resize = false;
    std::string resizeMode;
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
};

// The folder-name rule of a watch task, which is also the batch rename's argument: the
// file jobs' record, kept here with the settings that carry it.
struct BatchRenameRequest {
    std::string rootFolder;
    std::string folderPattern;
    std::string renameTemplate;
    std::uint64_t firstPadding = 0;
    std::uint64_t secondPadding = 0;
    std::string wordSeparator;
    bool preserveOriginal = false;
    std::string outputFormat;
    std::uint8_t quality = 86;
};

// Strict reader: the first five keys required, the others defaulted ("", false, "", 86);
// null is a wrong type for every key; a key given twice counts with its last value;
// unknown keys are skipped; a refused value's message names its key.
Result<void> from_json(const json::Raw& raw, BatchRenameRequest& out);
// The nine keys in field order.
void write_json(json::Writer& w, const BatchRenameRequest& request);

inline constexpr std::uint32_t kNoLimit = 4294967295u;

struct WatcherSettings {
    std::vector<WatcherSettings> profiles;
    std::optional<BatchRenameRequest> folderRename;
    bool onlyWhenNeeded = false;
    bool notifyOnComplete = true;
    bool showFloatingResult = false;
    std::string inputFolder;
    std::vector<std::string> inputFolders;
    std::string outputFolder;
    std::string outputSuffix;
    std::string renameTemplate;
    std::string mode;
    std::uint8_t quality = 0;
    double scale = 100;
    std::string format;
    bool resize = false;
    std::string resizeMode;
    std::uint32_t maxWidth = kNoLimit;
    std::uint32_t maxHeight = kNoLimit;
    bool stripMetadata = false;
    bool preventLarger = true;
    std::uint32_t targetSizeKb = 0;
};

// Strict readers (found by argument-dependent lookup from json::from_json). The
// WatcherSettings reader takes the last value of a key given twice, as the parsed command
// arguments it comes in would hold it; the QuickCompressSettings reader refuses such a key.
Result<void> from_json(const json::Raw& raw, QuickCompressSettings& out);
Result<void> from_json(const json::Raw& raw, WatcherSettings& out);

// The value under the key `settings` of a command's arguments (the command layer's Args),
// with that layer's texts for a missing or unreadable value.
template <typename CommandArgs>
Result<QuickCompressSettings> read_quick_compress_settings(const CommandArgs& args) {
    return args.template required<QuickCompressSettings>("settings");
}
// The same rules over a JSON value the caller holds (the MCP tools build one).
Result<QuickCompressSettings> quick_compress_settings_from_value(const json::Value& value);

// Normalises the user's settings for the engine; never fails.
WatcherSettings to_compression_settings(const QuickCompressSettings& settings);

// A deep copy (profiles and texts included).
WatcherSettings clone_settings(const WatcherSettings& settings);

// All 21 keys in field order; `folderRename` as null or its nine keys in order.
void write_json(json::Writer& w, const WatcherSettings& settings);
std::string watcher_settings_json(const WatcherSettings& settings, bool pretty = false);

}  // namespace quorvex::engine
