// Our own TGA reader: colour-mapped, true-colour and grey images, raw or run-length coded,
// in any of the four origins. TGA has no signature: callers choose it by the file's name.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_tga(ByteSource& src);
Result<RasterImage> decode_tga(Bytes bytes);

}  // namespace quorvex::engine
