// QOI adapter (libqoi): header probe and decode to RGB8 or RGBA8.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_qoi(ByteSource& src);
Result<RasterImage> decode_qoi(Bytes bytes);

}  // namespace quorvex::engine
