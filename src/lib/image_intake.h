// Bringing images into the interface: the working-folder picker, the image picker and the
// reading of paths the interface already knows. Each file handed over is recorded in
// `grantedFiles`, the set the export consults before writing beside a source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/codec/source.h"
#include "lib/desktop_state.h"
#include "platform/file_dialogs.h"
#include "platform/result_addresses.h"

namespace quorvex::shell {

// One filter "图片" with the supported extensions, in their order.
platform::FileFilter image_file_filter();

// One image with its whole bytes; the preview keys are present only with a preview.
struct ImagePayload {
    std::string name;
    std::string type;
    std::string path;
    std::string data;  // the file's bytes
    std::optional<std::vector<std::uint8_t>> previewData;
    std::optional<std::string> previewType;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// One image in light form; every key always present.
struct ImageEntry {
    std::string name;
    std::string type;
    std::string path;
    std::uint64_t originalBytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool animated = false;
    std::string thumbnailType;
    std::string thumbnailData;
};

// The bytes as base64 under `data` and `previewData`.
void write_json(json::Writer& w, const ImagePayload& p);
// The bytes kept at result addresses for `window` instead, named by `dataUrl` and
// `previewUrl`: they never cross as text.
Result<void> write_json_at(json::Writer& w, ImagePayload p, platform::ResultAddresses& addresses,
                           std::string_view window);
void write_json(json::Writer& w, const ImageEntry& e);

// The last component when it is valid UTF-8, else "image".
std::string image_name(const std::filesystem::path& path);
// Lossy UTF-8 text of the whole path.
std::string image_path_text(const std::filesystem::path& path);

// The extension as UTF-8 with ASCII letters lower-cased; "" when there is none.
std::string lower_image_extension(const std::filesystem::path& path);
// A file's bytes as read, for the engine.
inline engine::Bytes string_bytes(const std::string& s) {
    return engine::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Adds `path` to the granted files, or fails with the poisoned text.
Result<void> grant_file(DesktopState& state, const std::filesystem::path& path);
// Whether the canonical path is among the granted files (component-wise, as paths compare).
bool is_granted(const PathSet& granted, const std::filesystem::path& canonical);

// The bytes of a path the interface named, when it leads (links followed) to a regular
// file within the engine's input cap whose content is a supported image; nullopt for
// anything else, so a name alone grants nothing. The descriptor checked is the one read.
Result<std::optional<std::string>> read_named_image(const std::filesystem::path& path);

}  // namespace quorvex::shell
