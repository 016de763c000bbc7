// Output size from the compression settings, and the high-quality resize of a decoded
// image (Lanczos3, colours weighted by alpha).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// The five settings fields the size computation reads.
struct ResizeFields {
    bool resize = false;
    std::string_view resize_mode;  // "exact", "fit", anything else: scale limited by the box
    std::uint32_t max_width = 4294967295u;
    std::uint32_t max_height = 4294967295u;
    double scale = 100.0;  // percent
};

// (target width, target height), each at least 1. Never fails.
std::pair<std::uint32_t, std::uint32_t> resize_target(std::uint32_t width, std::uint32_t height,
                                                      const ResizeFields& settings);

// Exactly width x height. The same size answers `image` itself (moved through, same
// layout, no copy); any other size answers RGBA8.
Result<PixelImage> resize_image(PixelImage image, std::uint32_t width, std::uint32_t height);

}  // namespace quorvex::engine
