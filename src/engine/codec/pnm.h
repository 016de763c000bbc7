// Our own PNM reader: P1-P6 and PAM (P7). A maxval other than 255 keeps its range, scaled
// to 8 bits (maxval < 256) or 16 bits.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_pnm(ByteSource& src);
Result<RasterImage> decode_pnm(Bytes bytes);

}  // namespace quorvex::engine
