// SVG and HEIF entry points used by measuring and decoding until those modules exist.
#pragma once

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/dimensions.h"
#include "engine/pixel.h"

namespace quorvex::engine::pending {

inline bool is_svg(Bytes) { return false; }
inline Result<Dimensions> svg_size(Bytes) { return err("SVG support is not built yet"); }
inline Result<Dimensions> heif_dimensions(Bytes) { return err("HEIF support is not built yet"); }
inline Result<PixelImage> render_svg(Bytes) { return err("SVG support is not built yet"); }
inline Result<PixelImage> decode_heif(Bytes) { return err("HEIF support is not built yet"); }

}  // namespace quorvex::engine::pending
