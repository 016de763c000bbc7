/*
 * Writes an 8-bit grey, RGB or RGBA image as an uncompressed TGA: an 18-byte header, then the
 * pixels in the order they are held. The layout chooses type, depth and alpha bits; another layout
 * or an oversized side returns an error before any bytes are built.
 */
#include <string>

#include "engine/codec/image_writers.h"

namespace quorvex::engine {

Result<std::vector<std::uint8_t>> write_tga(const PixelImage& image) {
    std::uint8_t type, bpp, descriptor = 0x20;  // top-left origin
    switch (image.layout) {
        case Layout::L8: type = 3; bpp = 8; break;
        case Layout::RGB8: type = 2; bpp = 24; break;
        // Declares 8 alpha bits; decode_tga drops the fourth byte when this count is zero.
        case Layout::RGBA8: type = 2; bpp = 32; descriptor |= 8; break;
        default:
            return err(std::string("TGA writer: unsupported pixel layout ") + layout_name(image.layout));
    }
    // The header stores each side in two bytes.
    if (image.width > 65535 || image.height > 65535)
        return err("TGA writer: image sides must be at most 65535 pixels");
    const std::uint16_t w = static_cast<std::uint16_t>(image.width), h = static_cast<std::uint16_t>(image.height);
    std::vector<std::uint8_t> o = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
                                   bpp, descriptor};
    const std::size_t ch = bpp / 8;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    o.reserve(o.size() + n * ch);
    const std::uint8_t* s = image.data.data();
    for (std::size_t i = 0; i < n; ++i, s += ch) {
        if (ch == 1) {
            o.push_back(s[0]);
        } else {
            o.insert(o.end(), {s[2], s[1], s[0]});  // BGR(A)
            if (ch == 4) o.push_back(s[3]);
        }
    }
    return o;
}

}  // namespace quorvex::engine
