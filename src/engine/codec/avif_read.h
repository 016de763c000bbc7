// AVIF adapter (libavif): the stored (ispe) size from the container, and decode with
// irot/imir reported as the orientation.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

// With `orientation`, also the irot/imir transform as an EXIF orientation value (none
// when the file has neither).
Result<Dimensions> probe_avif(ByteSource& src, std::optional<int>* orientation = nullptr);
// 8-bit files give RGB8/RGBA8, deeper ones RGB16/RGBA16.
Result<RasterImage> decode_avif(Bytes bytes);

}  // namespace quorvex::engine
