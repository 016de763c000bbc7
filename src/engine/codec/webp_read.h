// WebP still adapter (libwebp): header probe and decode; an animated file gives its first
// frame through the animation decoder. Orientation from the EXIF chunk.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_webp(ByteSource& src);
// RGB8 or RGBA8 (alpha present, or animated).
Result<RasterImage> decode_webp(Bytes bytes);

}  // namespace quorvex::engine
