// Images brought in light form: size, displayed dimensions, the animation flag and, for
// the first positions of a batch, a small WebP thumbnail. Progress goes out as the event
// "image-import:progress" {current, total}. A batch answers {entries, failures}: a file
// that cannot be read is named among the failures with its text, and the others go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "engine/pixels/dimensions.h"
#include "lib/desktop_state.h"
#include "lib/image_intake.h"

namespace quorvex::shell {

// Positions below this get a thumbnail; position 0 the large box.
inline constexpr std::size_t kThumbnailCount = 24;
inline constexpr std::uint32_t kFirstThumbnailBox = 1400;
inline constexpr std::uint32_t kThumbnailBox = 420;
inline constexpr std::uint8_t kThumbnailQuality = 74;

// The size of `size` scaled to fit a square box of `box` (enlarging small images): each
// side rounded half away from zero, at least 1.
engine::Dimensions thumbnail_size(engine::Dimensions size, std::uint32_t box);

// The entry of the file at position `index` of a batch, added to `granted`; nullopt when
// the path is not a supported image or not a regular file. Fails with the first read,
// header, decode or encode error's text.
Result<std::optional<ImageEntry>> build_image_entry(PathSet& granted, const std::filesystem::path& path,
                                                    std::size_t index);

}  // namespace quorvex::shell
