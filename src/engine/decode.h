// Decoding any supported still image held in memory.
#pragma once

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixel.h"

namespace quorvex::engine {

struct DecodeOptions {
    // Off for callers that want the pixels as stored (watermark images).
    bool apply_orientation = true;
};

// SVG is rendered, HEIF decoded, everything else goes through the raster path.
Result<PixelImage> decode_image_bytes(Bytes bytes);

// The raster path alone: format from the leading bytes, decode, then the EXIF orientation.
Result<PixelImage> decode_raster(Bytes bytes, const DecodeOptions& options = {});

}  // namespace quorvex::engine
