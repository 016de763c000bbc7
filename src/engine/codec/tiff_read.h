// TIFF adapter (libtiff over memory): header probe and decode to RGBA8 with the file's
// Orientation tag.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_tiff(ByteSource& src);
Result<RasterImage> decode_tiff(Bytes bytes);

}  // namespace quorvex::engine
