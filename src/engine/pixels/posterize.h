// Per-channel colour-level reduction by quality, shared by the animation re-encoders.
#pragma once

#include <cstdint>

#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// Levels for a quality below 100 (quality 99 gives 252, 50 gives 79); 256 means unchanged.
int posterize_levels(std::uint8_t quality);

// Changes red, green and blue of an 8-bit RGBA image in place; alpha is untouched.
// Quality above 99 leaves the image unchanged.
void posterize_for_quality(PixelImage& rgba, std::uint8_t quality);

}  // namespace quorvex::engine
