// Source-over compositing of a straight-alpha RGBA mark onto an RGBA image, in single
// precision exactly as the watermark results are defined (compiled without FMA
// contraction, which would change truncated results).
#pragma once

#include <cstdint>

#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// One pixel: alpha 0 keeps the base, 255 replaces it, anything else blends.
void blend_over(std::uint8_t* base, const std::uint8_t* mark);

// Draws `mark` (RGBA8) with its top-left corner at (x, y), clipped to `image` (RGBA8).
void draw_mark(PixelImage& image, const PixelImage& mark, std::int64_t x, std::int64_t y);

// floor(alpha x f / 100) for every pixel, f = 1 for an opacity of 0, at most 100.
void apply_opacity(PixelImage& rgba, std::uint8_t opacity);

}  // namespace quorvex::engine
