/*
 * Builds a complete uncompressed BMP file in memory from a pixel image. The source layout picks
 * the form: grey becomes 8-bit with a palette, RGB 24-bit, and anything with alpha 32-bit with
 * channel masks. Sizes are worked out and checked first, then headers, palette and rows are
 * appended in file order.
 */
#include <string>

#include "engine/codec/image_writers.h"

namespace quorvex::engine {

namespace {

// Low byte first whatever the host's byte order; bits above the sixteenth are dropped.
void le16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    le16(o, v & 0xffff);
    le16(o, v >> 16);
}

}  // namespace

Result<std::vector<std::uint8_t>> write_bmp(const PixelImage& image) {
    PixelImage converted;
    const PixelImage* img = &image;
    switch (image.layout) {
        case Layout::L8: case Layout::RGB8: case Layout::RGBA8: break;
        // Grey with alpha has no form here, so it is widened. The copy lives outside the switch
        // because img points to it until the end.
        case Layout::LA8:
            converted = to_rgba8(image);
            img = &converted;
            break;
        default:
            return err(std::string("BMP writer: unsupported pixel layout ") + layout_name(image.layout));
    }
    const std::uint32_t w = img->width, h = img->height;
    const int bpp = img->layout == Layout::L8 ? 8 : img->layout == Layout::RGB8 ? 24 : 32;
    const bool v4 = bpp == 32;
    // Rows are padded to four bytes: 5 RGB pixels take 15 bytes, (15 + 3) & ~3 = 16.
    const std::uint64_t row = (static_cast<std::uint64_t>(w) * bpp / 8 + 3) & ~std::uint64_t(3);
    const std::uint32_t info = v4 ? 108 : 40;
    const std::uint32_t palette = bpp == 8 ? 256 * 4 : 0;
    const std::uint64_t offset = 14 + info + palette;
    const std::uint64_t total = offset + row * h;
    // The header holds signed 32-bit sides and a 32-bit file size. The side limits also keep row *
    // h within 64 bits.
    if (w > 0x7fffffffu || h > 0x7fffffffu || total > 0xffffffffu)
        return err("BMP writer: image too large for a BMP file");

    std::vector<std::uint8_t> o;
    o.reserve(static_cast<std::size_t>(total));
    o.push_back('B');
    o.push_back('M');
    le32(o, static_cast<std::uint32_t>(total));
    le32(o, 0);
    le32(o, static_cast<std::uint32_t>(offset));
    le32(o, info);
    le32(o, w);
    le32(o, h);  // positive: rows bottom-up
    le16(o, 1);
    le16(o, bpp);
    le32(o, v4 ? 3 : 0);  // BI_BITFIELDS for 32-bit, else BI_RGB
    le32(o, static_cast<std::uint32_t>(row * h));
    le32(o, 2835);  // 72 dpi
    le32(o, 2835);
    le32(o, bpp == 8 ? 256 : 0);
    le32(o, 0);
    if (v4) {
        le32(o, 0x00ff0000);
        le32(o, 0x0000ff00);
        le32(o, 0x000000ff);
        le32(o, 0xff000000);
        le32(o, 0x73524742);  // 'sRGB'
        o.insert(o.end(), 36 + 12, 0);  // endpoints and gamma, unused for sRGB
    }
    // A grey ramp, so that each pixel's index is its level.
    for (std::uint32_t i = 0; i < palette / 4; ++i) o.insert(o.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});

    const std::size_t ch = bpp / 8;
    const std::size_t pad = static_cast<std::size_t>(row) - w * ch;
    // Counts down without passing below zero; a height of 0 writes no rows.
    for (std::uint32_t y = h; y-- > 0;) {
        const std::uint8_t* s = img->data.data() + static_cast<std::size_t>(y) * w * ch;
        for (std::uint32_t x = 0; x < w; ++x, s += ch) {
            if (ch == 1) {
                o.push_back(s[0]);
            } else {
                o.insert(o.end(), {s[2], s[1], s[0]});
                if (ch == 4) o.push_back(s[3]);
            }
        }
        o.insert(o.end(), pad, 0);
    }
    return o;
}

}  // namespace quorvex::engine
