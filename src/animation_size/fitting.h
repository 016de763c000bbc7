// Fitting an animated GIF or WebP under a byte budget: a ladder of lower frame rates and
// qualities, shrinking the frames between steps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/compress/compress.h"

namespace quorvex::engine {

struct FitStep {
    int fps;
    std::int32_t gap_ms;  // 1000 div fps: the least distance between kept frame starts
    std::uint8_t quality;
};
inline constexpr FitStep kFitLadder[6] = {{20, 50, 72}, {15, 66, 58}, {12, 83, 44},
                                          {10, 100, 34}, {8, 125, 25}, {6, 166, 18}};

// Longest side of the base frames: 640 up to 262,144 bytes of budget, else 1,024.
std::uint32_t base_frame_cap(std::uint64_t budget);

// (tw, th) scaled so that the longer side is at most `cap`.
std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t tw, std::uint32_t th, std::uint32_t cap);

// Indices of the frames kept at a minimum gap: the first, then each starting at least
// `gap` after the last kept one.
std::vector<std::size_t> frames_at_gap(const std::vector<std::int32_t>& starts, std::int32_t gap);

// Rewrites the last ANMF duration of a produced animated WebP so that all durations add up
// to `total` milliseconds.
Result<void> correct_last_duration(ByteBuffer& webp, std::int32_t total);

// The frame size for the next step after a step whose smallest output was `smallest`.
std::pair<std::uint32_t, std::uint32_t> shrink_for_budget(std::uint32_t w, std::uint32_t h, std::uint64_t budget,
                                                          std::uint64_t smallest);

// The fitting itself (declared for the routing in engine/compress/animation_routes.h); `steps`, when
// given, receives the number of ladder steps run.
Result<CompressOutput> fit_animation_counted(ByteBuffer bytes, std::string ext, const WatcherSettings& settings,
                                             std::uint64_t budget, int* steps);

}  // namespace quorvex::engine
