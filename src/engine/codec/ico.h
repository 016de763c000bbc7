// Our own ICO reader: the largest entry (by area, then bit depth); PNG entries through the
// PNG adapter, DIB entries through the BMP code plus the AND mask.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_ico(ByteSource& src);
Result<RasterImage> decode_ico(Bytes bytes);

}  // namespace quorvex::engine
