// Full-canvas RGBA frames written as an animated GIF with one fixed colour-cube palette and
// ordered dithering (the frames and their resizer come from the engine).
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "engine/animation/animation_frame.h"
#include "engine/codec/encode.h"
#include "engine/pixels/pixel.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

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

}  // namespace quorvex::engine
