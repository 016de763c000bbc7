// One frame of an animation in memory, as the animation encoders take it.
#pragma once

#include <cstdint>

#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// RGBA8 of the whole canvas and its start time.
struct AnimationFrame {
    PixelImage image;
    std::int32_t start = 0;  // milliseconds from the start of the animation
};

}  // namespace quorvex::engine
