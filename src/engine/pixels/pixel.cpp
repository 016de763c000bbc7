/*
 * Reduces any raster layout to 8-bit RGB or RGBA. The channel count and sample width of the source
 * layout give the step from pixel to pixel, and sample8 narrows each sample on the way. The data
 * must hold width times height whole pixels, as nothing here checks its size.
 */
#include "engine/pixels/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvex::engine {

int channels(Layout l) {
    switch (l) {
        case Layout::L8: case Layout::L16: return 1;
        case Layout::LA8: case Layout::LA16: return 2;
        case Layout::RGB8: case Layout::RGB16: case Layout::RGB32F: return 3;
        case Layout::RGBA8: case Layout::RGBA16: case Layout::RGBA32F: return 4;
    }
    return 4;
}

int bytes_per_sample(Layout l) {
    switch (l) {
        case Layout::L8: case Layout::LA8: case Layout::RGB8: case Layout::RGBA8: return 1;
        case Layout::L16: case Layout::LA16: case Layout::RGB16: case Layout::RGBA16: return 2;
        case Layout::RGB32F: case Layout::RGBA32F: return 4;
    }
    return 1;
}

bool has_alpha(Layout l) {
    const int c = channels(l);
    return c == 2 || c == 4;
}

namespace {

// One sample of any width, scaled to 8 bits.
inline std::uint8_t sample8(const std::uint8_t* p, int width) {
    if (width == 1) return *p;
    if (width == 2) {
        // Copied out bytewise because the buffer is a byte array and need not be aligned for wider
        // types.
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        // Round to nearest: 65535 -> 255, 32768 -> 128.
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255u + 32767u) / 65535u);
    }
    float f;
    std::memcpy(&f, p, 4);
    if (!(f > 0.0f)) return 0;  // also NaN
    if (f >= 1.0f) return 255;
    // Floats count as 0 to 1 without any gamma step: 0.5 becomes 127.5 and rounds to 128.
    return static_cast<std::uint8_t>(std::lround(f * 255.0f));
}

PixelImage convert8(const PixelImage& img, bool alpha) {
    // An image already in the wanted layout is returned as a full copy of its pixels.
    if (img.layout == (alpha ? Layout::RGBA8 : Layout::RGB8)) return img;
    const int ch = channels(img.layout);
    const int w = bytes_per_sample(img.layout);
    const int out_ch = alpha ? 4 : 3;
    PixelImage out;
    out.width = img.width;
    out.height = img.height;
    out.layout = alpha ? Layout::RGBA8 : Layout::RGB8;
    // Widened before multiplying, since 70000 by 70000 pixels would overflow 32 bits.
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    out.data.resize(n * out_ch);
    const std::uint8_t* src = img.data.data();
    std::uint8_t* dst = out.data.data();
    const std::size_t step = static_cast<std::size_t>(ch) * w;
    for (std::size_t i = 0; i < n; ++i, src += step, dst += out_ch) {
        if (ch <= 2) {
            const std::uint8_t g = sample8(src, w);
            dst[0] = dst[1] = dst[2] = g;
        } else {
            dst[0] = sample8(src, w);
            dst[1] = sample8(src + w, w);
            dst[2] = sample8(src + 2 * w, w);
        }
        // Alpha is the last channel: in RGBA16 it starts at byte 6.
        if (alpha) dst[3] = (ch == 2 || ch == 4) ? sample8(src + (ch - 1) * w, w) : 255;
    }
    return out;
}

}  // namespace

PixelImage to_rgba8(const PixelImage& img) { return convert8(img, true); }
PixelImage to_rgb8(const PixelImage& img) { return convert8(img, false); }

}  // namespace quorvex::engine
