// The SVG text path of compress_image: an SVG kept as SVG, its root size edited when it is
// resized, then optimised.
#pragma once

#include "engine/compress/compress.h"

namespace quorvex::svg_input {

Result<engine::CompressOutput> compress_svg_text(engine::ByteBuffer bytes, const engine::WatcherSettings& settings);

}  // namespace quorvex::svg_input
