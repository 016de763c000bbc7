// PNG adapter (libpng): header probe and decode of the default image with eXIf orientation.
// An APNG decodes as its default (IDAT) image.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_png(ByteSource& src, std::uint64_t offset = 0);
// Grey stays L8/LA8, 16-bit stays 16-bit, palette and tRNS expand to RGB8/RGBA8.
Result<RasterImage> decode_png(Bytes bytes);

}  // namespace quorvex::engine
