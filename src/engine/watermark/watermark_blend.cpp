/*
 * Lays a straight-alpha mark over an image pixel by pixel. draw_mark clips the mark to the image
 * and passes the remaining pixels to blend_over; apply_opacity fades a mark beforehand by scaling
 * its alpha.
 */
#include "engine/watermark/watermark_blend.h"

#include <algorithm>

namespace quorvex::engine {

void blend_over(std::uint8_t* base, const std::uint8_t* mark) {
    if (mark[3] == 0) return;
    if (mark[3] == 255) {
        std::copy(mark, mark + 4, base);
        return;
    }
    const float af = float(mark[3]) / 255.0f;
    const float ab = float(base[3]) / 255.0f;
    // Mark alpha is above 0 here, so ao is too and the division below is defined even over a fully
    // transparent base.
    const float ao = af + ab - af * ab;
    for (int c = 0; c < 3; ++c) {
        const float b = float(base[c]) / 255.0f;
        const float m = float(mark[c]) / 255.0f;
        const float v = ((1.0f - af) * ab * b + af * m) / ao;
        base[c] = static_cast<std::uint8_t>(255.0f * v);
    }
    base[3] = static_cast<std::uint8_t>(255.0f * ao);
}

void draw_mark(PixelImage& image, const PixelImage& mark, std::int64_t x, std::int64_t y) {
    const std::int64_t W = image.width, H = image.height;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    // Signed 64-bit corners allow negative positions; a mark wholly outside gives an empty range
    // and draws nothing.
    const std::int64_t x1 = std::min<std::int64_t>(x + mark.width, W), y1 = std::min<std::int64_t>(y + mark.height, H);
    for (std::int64_t py = y0; py < y1; ++py) {
        std::uint8_t* row = image.data.data() + std::size_t(py) * image.width * 4;
        const std::uint8_t* mrow = mark.data.data() + std::size_t(py - y) * mark.width * 4;
        for (std::int64_t px = x0; px < x1; ++px) blend_over(row + px * 4, mrow + (px - x) * 4);
    }
}

void apply_opacity(PixelImage& rgba, std::uint8_t opacity) {
    // Opacity 0 counts as 1 percent: alpha 255 becomes 2, and alpha below 100 becomes 0.
    const unsigned f = opacity == 0 ? 1u : std::min<unsigned>(opacity, 100);
    for (std::size_t i = 3; i < rgba.data.size(); i += 4) rgba.data[i] = std::uint8_t(rgba.data[i] * f / 100);
}

}  // namespace quorvex::engine
