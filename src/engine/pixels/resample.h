// Separable convolution resampler on packed 8-bit RGBA. The kernel support widens with
// the reduction factor, so shrinking averages every source pixel it covers.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

enum class Filter {
    Lanczos3,               // plain, every channel on its own
    Lanczos3AlphaWeighted,  // colours multiplied by alpha before, divided after
    Triangle,               // bilinear
    Box,                    // area-weighted average of the covered source pixels
};

// Largest output buffer the resampler will make (width x height x 4 bytes).
inline constexpr std::uint64_t kMaxResampleBytes = 536870912;

// The float intermediate resample_rgba8 holds for sw x sh -> tw x th, in bytes.
std::uint64_t resample_working_bytes(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th);

// src holds sw x sh RGBA pixels, dst tw x th. Sizes of 0 or an output above
// kMaxResampleBytes are refused with the resampler's text ("target size too large").
Result<void> resample_rgba8(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
                            std::uint8_t* dst, std::uint32_t tw, std::uint32_t th, Filter filter);

// Any layout in, RGBA8 of exactly tw x th out (converted first).
Result<PixelImage> resample(const PixelImage& image, std::uint32_t tw, std::uint32_t th,
                            Filter filter);

// Exactly width x height: a copy at the same size, else the triangle filter (the frames of
// the animation paths).
Result<PixelImage> resize_frame(const PixelImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace quorvex::engine
