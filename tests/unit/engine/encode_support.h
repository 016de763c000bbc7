// Fixtures and independent decoders (the codec libraries themselves) for encoder tests.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/pixels/pixel.h"

namespace quorvex::engine::testing {

// Smooth deterministic colour field; the reference script draws the same one.
inline PixelImage plasma(std::uint32_t w, std::uint32_t h) {
    // Only the pixel store is sized here, at four bytes per pixel; the loops below fill it, and
    // alpha is set to 255 throughout.
    PixelImage img{w, h, Layout::RGBA8, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = std::sin(x * 0.021 * (c + 1) + y * 0.013) +
                                 std::sin(std::hypot(x - 600.0, y - 400.0) * 0.017 + c) +
                                 std::sin(y * 0.031 - x * 0.007 * c);
                // Each sine lies within -1..1, so v lies within -3..3 and is scaled to 0..255,
                // rounding half up: v = 0 gives 127.5 and is stored as 128.
                const double q = std::floor((v + 3.0) / 6.0 * 255.0 + 0.5);
                img.data[(std::size_t(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(std::fmin(255.0, std::fmax(0.0, q)));
                img.data[(std::size_t(y) * w + x) * 4 + 3] = 255;
            }
    return img;
}

// A fixed seed makes equal arguments give equal bytes. Only RGBA8 has its alpha forced to 255;
// other layouts keep random bytes in all their channels.
inline PixelImage noise(std::uint32_t w, std::uint32_t h, Layout layout = Layout::RGBA8, unsigned seed = 7) {
    PixelImage img{w, h, layout, {}};
    img.data.resize(std::size_t(w) * h * bytes_per_pixel(layout));
    std::mt19937 rng(seed);
    for (auto& b : img.data) b = static_cast<std::uint8_t>(rng());
    if (layout == Layout::RGBA8)
        for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
    return img;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The casts come before the shifts because a byte promotes to int, where a top byte of 128 or more
// shifted by 24 would reach the sign bit.
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Starts after the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, the data and a
// 4-byte CRC, which is stepped over without being checked; a 13-byte IHDR therefore moves i from 8
// to 33.
inline std::vector<Chunk> png_chunks(const std::vector<std::uint8_t>& f) {
    std::vector<Chunk> out;
    for (std::size_t i = 8; i + 12 <= f.size();) {
        const std::uint32_t len = be32(&f[i]);
        out.push_back({std::string(f.begin() + i + 4, f.begin() + i + 8),
                       std::vector<std::uint8_t>(f.begin() + i + 8, f.begin() + i + 8 + len)});
        i += 12 + len;
    }
    return out;
}

// Decoded by libpng into RGBA8; empty on failure.
inline PixelImage decode_png(const std::vector<std::uint8_t>& f) {
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    PixelImage out;
    if (!png_image_begin_read_from_memory(&im, f.data(), f.size())) return out;
    // Setting the format between the two libpng calls makes the second one convert whatever colour
    // type the file has, so grey or palette PNGs also arrive as four bytes per pixel.
    im.format = PNG_FORMAT_RGBA;
    out.width = im.width;
    out.height = im.height;
    out.data.resize(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, out.data.data(), 0, nullptr)) return PixelImage{};
    return out;
}

}  // namespace quorvex::engine::testing
