// Full-canvas RGBA frames written as an animated GIF with one fixed colour-cube palette and
// ordered dithering, and the frame resizer of the animation paths.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "engine/encode.h"
#include "engine/pixel.h"

namespace quorvex::engine {

// One frame of an animation in memory: RGBA8 of the whole canvas and its start time.
struct AnimationFrame {
    PixelImage image;
    std::int32_t start = 0;  // milliseconds from the start of the animation
};

// Levels per channel of the cube: 3, 4 or 6.
int gif_cube_levels(std::uint8_t quality);

// The cube palette as RGB triples (L^3 colours, then black as the transparent entry), not
// padded.
std::vector<std::uint8_t> gif_cube_palette(int levels);

// Hundredths of a second between two start times, held to 1..65535.
std::uint16_t gif_frame_delay(std::int32_t start, std::int32_t next);

// frames: non-empty, all of the first frame's size (at most 65535 on each side).
// full_frames: every frame whole with disposal 2, and the loop count counts plays.
Result<ByteBuffer> encode_gif_frames(const std::vector<AnimationFrame>& frames, std::int32_t end_time,
                                     std::int32_t loop_count, std::uint8_t quality, bool full_frames);

// Exactly width x height: a copy at the same size, else the triangle filter.
Result<PixelImage> resize_frame(const PixelImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace quorvex::engine
