// Header-only sizing for formats that are measured but not decoded here (DDS, Radiance HDR,
// OpenEXR, farbfeld).
#pragma once

#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<Dimensions> probe_dds(ByteSource& src);
Result<Dimensions> probe_hdr(ByteSource& src);
Result<Dimensions> probe_openexr(ByteSource& src);
Result<Dimensions> probe_farbfeld(ByteSource& src);

}  // namespace quorvex::engine
