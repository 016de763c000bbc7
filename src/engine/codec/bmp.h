// Our own BMP reader: 1/4/8/16/24/32-bit, RLE4/RLE8, bit-field masks, top-down files.
// The DIB part is shared with ICO entries.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_bmp(ByteSource& src);
Result<RasterImage> decode_bmp(Bytes bytes);

// A DIB as stored in an ICO entry: info header, palette and pixels in a row, height doubled,
// followed by the 1-bit AND mask. Gives RGBA8.
Result<PixelImage> decode_ico_dib(Bytes dib);
// Width and height of such a DIB (the stored height halved).
Result<Dimensions> probe_ico_dib(ByteSource& src, std::uint64_t offset);

}  // namespace quorvex::engine
