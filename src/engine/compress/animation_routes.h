// The animation routes of still-image compression and routing: GIF re-encoding, animated
// WebP, and fitting animations to a byte budget.
#pragma once

#include <cstdint>

#include "engine/compress/compress.h"

namespace quorvex::engine {

// A GIF whose format is "keep", "image/webp" or "image/gif".
Result<CompressOutput> gif_route(ByteBuffer bytes, const WatcherSettings& settings);
// An animated WebP reaching still-image compression.
Result<CompressOutput> animated_webp_route(ByteBuffer bytes, const WatcherSettings& settings);
// An animated WebP with format "image/gif".
Result<CompressOutput> animated_webp_to_gif(ByteBuffer bytes, const WatcherSettings& settings);
// Fits a GIF or animated WebP under `budget` bytes.
Result<CompressOutput> fit_animation(ByteBuffer bytes, std::string ext, const WatcherSettings& settings,
                                     std::uint64_t budget);

}  // namespace quorvex::engine
