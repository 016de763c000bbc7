// Header probe and decoder for each raster format.
#pragma once

#include "engine/codec/raster.h"
#include "engine/codec/recognise.h"

namespace quorvex::engine {

Result<Dimensions> probe_format(ImageFormat format, ByteSource& src);

// Decodes the pixels with the file's orientation reported, not applied. Formats measured
// but not decoded answer "The image format {Name} is not supported".
Result<RasterImage> decode_format(ImageFormat format, Bytes bytes);

}  // namespace quorvex::engine
