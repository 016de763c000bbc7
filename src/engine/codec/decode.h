// Decoding any supported still image held in memory.
#pragma once

#include <string_view>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

struct DecodeOptions {
    // Off for callers that want the pixels as stored (watermark images).
    bool apply_orientation = true;
    // The file's extension when its name is known: TGA has no signature and is read by it.
    std::string_view extension;
};

// SVG is rendered, HEIF decoded, everything else goes through the raster path.
Result<PixelImage> decode_image_bytes(Bytes bytes);
// The same for bytes whose file name is known, by its extension (without the dot).
Result<PixelImage> decode_image_bytes(Bytes bytes, std::string_view extension);

// The raster path alone: format from the leading bytes, decode, then the EXIF orientation.
Result<PixelImage> decode_raster(Bytes bytes, const DecodeOptions& options = {});

}  // namespace quorvex::engine
