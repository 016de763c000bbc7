// WebP still adapter (libwebp): header probe and decode; an animated file gives its first
// frame through the animation decoder. Orientation from the EXIF chunk, the colour profile
// from the ICCP chunk.
#pragma once

#include <cstdint>

#include "engine/codec/raster.h"

namespace quorvex::engine {

// What the RIFF header and the first chunk say.
struct WebpHeader {
    enum class Layout { Lossy, Lossless, Extended } layout = Layout::Lossy;
    std::uint8_t flags = 0;  // VP8X feature flags; 0 for the simple layouts
    Dimensions size;
};
inline constexpr std::uint8_t kWebpAnimationFlag = 0x02;
Result<WebpHeader> read_webp_header(ByteSource& src);

Result<Dimensions> probe_webp(ByteSource& src);
// RGB8 or RGBA8 (alpha present, or animated).
Result<RasterImage> decode_webp(Bytes bytes);

}  // namespace quorvex::engine
