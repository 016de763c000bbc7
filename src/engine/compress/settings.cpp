/*
 * Reads the settings records from JSON, writes two of them back, and turns the user's quick
 * settings into the WatcherSettings that compression takes. Quick settings are first read as they
 * were sent and then brought into range by to_compression_settings. WatcherSettings holds a list
 * of its own type, so its reader and writer work recursively. Keys are spelled out separately in
 * reader and writer, so a new field has to be added to both.
 */
#include "engine/compress/settings.h"

#include <algorithm>

namespace quorvex::engine {

// Nothing here limits quality, scale or the maximum sides; a quality of 0 or 200 is brought into
// range later, in to_compression_settings.
Result<void> from_json(const json::Raw& raw, QuickCompressSettings& out) {
    QuickCompressSettings s;
    QV_TRY(json::Record(raw, "QuickCompressSettings")
               .with_default("mode", s.mode)
               .required("quality", s.quality)
               .required("scale", s.scale)
               .required("format", s.format)
               .required("stripMetadata", s.stripMetadata)
               .required("preventLarger", s.preventLarger)
               .required("exportMode", s.exportMode)
               .required("exportSuffix", s.exportSuffix)
               .with_default("renameTemplate", s.renameTemplate)
               .optional("fixedFolder", s.fixedFolder)
               .with_default("targetSizeKb", s.targetSizeKb)
               .with_default("resize", s.resize)
               .with_default("resizeMode", s.resizeMode)
               .with_default("maxWidth", s.maxWidth)
               .with_default("maxHeight", s.maxHeight)
               .done());
    // The record is built in a local and handed over only after the whole read has succeeded, so a
    // failed read leaves the caller's object as it was.
    out = std::move(s);
    return {};
}

// Values are stored as read: unlike to_compression_settings, this does not turn a maximum side of
// 0 into kNoLimit, nor does it clamp quality or scale. Code that fills WatcherSettings from JSON
// has to send values already in the engine's terms.
Result<void> from_json(const json::Raw& raw, WatcherSettings& out) {
    WatcherSettings s;
    QV_TRY(json::Record(raw, "WatcherSettings")
               .with_default("profiles", s.profiles)
               .optional("folderRename", s.folderRename)
               .with_default("onlyWhenNeeded", s.onlyWhenNeeded)
               .with_default("notifyOnComplete", s.notifyOnComplete)
               .with_default("showFloatingResult", s.showFloatingResult)
               .required("inputFolder", s.inputFolder)
               .with_default("inputFolders", s.inputFolders)
               .required("outputFolder", s.outputFolder)
               .with_default("outputSuffix", s.outputSuffix)
               .with_default("renameTemplate", s.renameTemplate)
               .required("mode", s.mode)
               .required("quality", s.quality)
               .required("scale", s.scale)
               .required("format", s.format)
               .required("resize", s.resize)
               .with_default("resizeMode", s.resizeMode)
               .required("maxWidth", s.maxWidth)
               .required("maxHeight", s.maxHeight)
               .required("stripMetadata", s.stripMetadata)
               .with_default("preventLarger", s.preventLarger)
               .with_default("targetSizeKb", s.targetSizeKb)
               .last_value_wins()
               .name_fields_in_errors()
               .done());
    out = std::move(s);
    return {};
}

// Goes through JSON text so that the one reader above decides on required keys, defaults and types
// for both ways in.
Result<QuickCompressSettings> quick_compress_settings_from_value(const json::Value& value) {
    return json::read<QuickCompressSettings>(json::write(value));
}

// Starts from a default WatcherSettings, so folders, profiles, the folder-rename rule and the
// notification flags keep their defaults. exportMode and fixedFolder are not carried over; a
// caller that needs them has to read them from the quick settings.
WatcherSettings to_compression_settings(const QuickCompressSettings& s) {
    WatcherSettings w;
    w.outputSuffix = s.exportSuffix;
    w.renameTemplate = s.renameTemplate;
    w.format = s.format;
    w.resizeMode = s.resizeMode;
    static constexpr const char* kModes[] = {"auto", "small", "manual", "balanced", "lossless"};
    // A known mode is kept whatever the quality. Another text, an empty one included, is replaced
    // by a preset picked from the quality: 64 gives small, 65 and 95 give balanced, 96 gives
    // lossless. Manual is therefore used only when named.
    if (std::find(std::begin(kModes), std::end(kModes), s.mode) != std::end(kModes)) {
        w.mode = s.mode;
    } else if (s.quality <= 64) {
        w.mode = "small";
    } else if (s.quality >= 96) {
        w.mode = "lossless";
    } else {
        w.mode = "balanced";
    }
    // Brings quality into 1 to 100: 0 becomes 1 and 200 becomes 100.
    w.quality = s.quality == 0 ? 1 : std::min<std::uint8_t>(s.quality, 100);
    // NaN is not a meaningful scale; it falls to the smallest one.
    w.scale = s.scale >= 0.1 ? std::min(s.scale, 800.0) : 0.1;
    // In the quick settings a 0 means the side is not limited; here that is the largest 32-bit
    // value, so 0 must not pass through as a real limit. A limit of 1920 stays 1920.
    w.maxWidth = s.maxWidth == 0 ? kNoLimit : s.maxWidth;
    w.maxHeight = s.maxHeight == 0 ? kNoLimit : s.maxHeight;
    w.resize = s.resize;
    w.stripMetadata = s.stripMetadata;
    w.preventLarger = s.preventLarger;
    w.targetSizeKb = s.targetSizeKb;
    return w;
}

// The members hold their data by value, so the plain copy is already deep. Callers rely on that:
// still_branch clears the target and compress_at_quality changes mode, scale and quality without
// touching the settings they were given.
WatcherSettings clone_settings(const WatcherSettings& settings) { return settings; }

Result<void> from_json(const json::Raw& raw, BatchRenameRequest& out) {
    BatchRenameRequest r;
    QV_TRY(json::Record(raw, "BatchRenameRequest")
               .last_value_wins()
               .name_fields_in_errors()
               .required("rootFolder", r.rootFolder)
               .required("folderPattern", r.folderPattern)
               .required("renameTemplate", r.renameTemplate)
               .required("firstPadding", r.firstPadding)
               .required("secondPadding", r.secondPadding)
               .with_default("wordSeparator", r.wordSeparator)
               .with_default("preserveOriginal", r.preserveOriginal)
               .with_default("outputFormat", r.outputFormat)
               .with_default("quality", r.quality)
               .done());
    out = std::move(r);
    return {};
}

void write_json(json::Writer& w, const BatchRenameRequest& r) {
    w.begin_object()
        .field("rootFolder", r.rootFolder)
        .field("folderPattern", r.folderPattern)
        .field("renameTemplate", r.renameTemplate)
        .field("firstPadding", r.firstPadding)
        .field("secondPadding", r.secondPadding)
        .field("wordSeparator", r.wordSeparator)
        .field("preserveOriginal", r.preserveOriginal)
        .field("outputFormat", r.outputFormat)
        .field("quality", r.quality)
        .end_object();
}

// Writes the nested parts by hand and the plain fields in one chain. Each profile goes through
// this same function; the recursion ends because profiles are held by value and cannot contain
// themselves.
void write_json(json::Writer& w, const WatcherSettings& s) {
    w.begin_object().key("profiles").begin_array();
    for (const auto& p : s.profiles) write_json(w, p);
    w.end_array().key("folderRename");
    // The key has already been written, so a value must follow in both cases; an unset rule
    // becomes null.
    if (s.folderRename) write_json(w, *s.folderRename);
    else w.null();
    w.field("onlyWhenNeeded", s.onlyWhenNeeded)
        .field("notifyOnComplete", s.notifyOnComplete)
        .field("showFloatingResult", s.showFloatingResult)
        .field("inputFolder", s.inputFolder)
        .field("inputFolders", s.inputFolders)
        .field("outputFolder", s.outputFolder)
        .field("outputSuffix", s.outputSuffix)
        .field("renameTemplate", s.renameTemplate)
        .field("mode", s.mode)
        .field("quality", s.quality)
        .field("scale", s.scale)
        .field("format", s.format)
        .field("resize", s.resize)
        .field("resizeMode", s.resizeMode)
        .field("maxWidth", s.maxWidth)
        .field("maxHeight", s.maxHeight)
        .field("stripMetadata", s.stripMetadata)
        .field("preventLarger", s.preventLarger)
        .field("targetSizeKb", s.targetSizeKb)
        .end_object();
}

std::string watcher_settings_json(const WatcherSettings& settings, bool pretty) {
    json::Writer w({.pretty = pretty});
    write_json(w, settings);
    return std::move(w).take();
}

}  // namespace quorvex::engine
