// JPEG adapter (libjpeg-turbo): header probe and decode with the Exif orientation.
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_jpeg(ByteSource& src);
// RGB8, or L8 for a grey JPEG; CMYK/YCCK is converted to RGB8.
Result<RasterImage> decode_jpeg(Bytes bytes);

}  // namespace quorvex::engine
