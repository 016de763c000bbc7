// Decoded still images: one owned pixel buffer in one raster layout, straight alpha,
// rows packed without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace quorvex::engine {

enum class Layout { L8, LA8, RGB8, RGBA8, L16, LA16, RGB16, RGBA16, RGB32F, RGBA32F };

int channels(Layout l);
int bytes_per_sample(Layout l);  // 1, 2 or 4
inline std::size_t bytes_per_pixel(Layout l) {
    return static_cast<std::size_t>(channels(l)) * static_cast<std::size_t>(bytes_per_sample(l));
}
bool has_alpha(Layout l);

struct PixelImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::RGBA8;
    // Samples in native byte order (u16 / f32 for the wider layouts).
    std::vector<std::uint8_t> data;

    std::size_t row_bytes() const { return width * bytes_per_pixel(layout); }
};

// The standard conversion: grey repeated, missing alpha = 255, wider samples scaled to
// 8 bits, alpha dropped without blending.
PixelImage to_rgba8(const PixelImage& img);
PixelImage to_rgb8(const PixelImage& img);

}  // namespace quorvex::engine
