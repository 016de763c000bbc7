/*
 * Rounds colours to a few evenly spaced values, fewer at lower quality, through a 256-entry table.
 */
#include "engine/pixels/posterize.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex::engine {

int posterize_levels(std::uint8_t quality) {
    if (quality > 99) return 256;
    // Qualities 0 and 1 both give 2 levels; 50 gives 79.
    const float t = quality == 0 ? 0.0f : float(quality - 1) / 99.0f;
    const float levels = std::round(std::pow(t, 1.7f) * 254.0f + 2.0f);
    return std::clamp(static_cast<int>(levels), 2, 256);
}

void posterize_for_quality(PixelImage& img, std::uint8_t quality) {
    if (quality > 99) return;
    // At least 2 levels keeps the divisor above zero. With 2, the step is 255: 127 maps to 0 and
    // 128 to 255.
    const float step = 255.0f / float(posterize_levels(quality) - 1);
    std::array<std::uint8_t, 256> map;
    for (int c = 0; c < 256; ++c) {
        const float v = std::round(float(c) / step) * step;
        map[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    // Expects four bytes per pixel; the fourth, alpha, is left alone.
    std::uint8_t* p = img.data.data();
    const std::size_t n = std::size_t(img.width) * img.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        p[0] = map[p[0]];
        p[1] = map[p[1]];
        p[2] = map[p[2]];
    }
}

}  // namespace quorvex::engine
