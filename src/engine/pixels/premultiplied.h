// Premultiplied colour to straight alpha, shared by the SVG renderer and the HEIF and TIFF
// decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex::engine {

// In place over packed R, G, B, A bytes. For alpha a < 255 each colour c becomes
// trunc(min(255, max(0, c / (a / 255) + 0.5))); colour 0 at alpha 0 stays 0.
void unpremultiply_rgba8(std::uint8_t* rgba, std::size_t pixel_count);

}  // namespace quorvex::engine
