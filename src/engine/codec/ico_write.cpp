/*
 * Packs one image into an icon file with a single PNG entry. An image over 256 pixels on a side is
 * shrunk first; the PNG is then encoded to memory, because the directory in front of it carries
 * its size.
 */
#include <cmath>

#include "engine/codec/image_writers.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

Result<std::vector<std::uint8_t>> write_ico(const PixelImage& image) {
    PixelImage shrunk;
    const PixelImage* src = &image;
    if (image.width > 256 || image.height > 256) {
        const double f = std::min(256.0 / image.width, 256.0 / image.height);
        // For 2000 x 1, f is 0.128: the width becomes 256 and the height rounds to 0, which the
        // floor lifts to 1.
        const auto side = [&](std::uint32_t s) {
            return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(s * f)));
        };
        auto r = resample(image, side(image.width), side(image.height), Filter::Box);
        if (!r.ok()) return err("ICO writer: " + r.error());
        shrunk = std::move(r.value());
        src = &shrunk;
    }
    png::VectorSink body;
    QV_TRY(write_png_image(body, *src, 100));
    const std::uint32_t size = static_cast<std::uint32_t>(body.bytes.size());
    // A side of 256 does not fit a byte and is stored as 0. The offset 22 is the 6-byte header
    // plus one 16-byte entry.
    std::vector<std::uint8_t> out = {
        0, 0, 1, 0, 1, 0,  // reserved, type icon, one image
        static_cast<std::uint8_t>(src->width == 256 ? 0 : src->width),
        static_cast<std::uint8_t>(src->height == 256 ? 0 : src->height),
        0, 0,        // no palette, reserved
        1, 0, 32, 0, // planes, bits per pixel
        static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
        22, 0, 0, 0,  // image data offset
    };
    out.insert(out.end(), body.bytes.begin(), body.bytes.end());
    return out;
}

}  // namespace quorvex::engine
