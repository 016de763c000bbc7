/*
 * Finds the EXIF orientation in a metadata block and rearranges pixels to match it. The two
 * container-specific readers strip the "Exif" prefix and share one TIFF walker, which yields a
 * value of 1 to 8 or nothing. HEIF-style turns and mirrors are mapped to the same values, so
 * apply_orientation is the one place that moves pixels.
 */
#include "engine/codec/exif.h"

#include <cstring>
#include <utility>

namespace quorvex::engine {

std::optional<int> orientation_from_tiff(Bytes t) {
    if (t.size() < 8) return std::nullopt;
    bool le;
    if (t[0] == 'I' && t[1] == 'I') le = true;
    else if (t[0] == 'M' && t[1] == 'M') le = false;
    else return std::nullopt;
    auto u16 = [&](std::size_t at) { return le ? le16(t.data() + at) : be16(t.data() + at); };
    auto u32 = [&](std::size_t at) { return le ? le32(t.data() + at) : be32(t.data() + at); };
    if (u16(2) != 42) return std::nullopt;
    // Held in 64 bits so that adding to an offset near the 32-bit limit cannot wrap past the size
    // checks.
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > t.size()) return std::nullopt;
    const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after the 2-byte count: with the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const std::uint64_t e = ifd + 2 + std::uint64_t{i} * 12;
        if (e + 12 > t.size()) return std::nullopt;
        const std::size_t at = static_cast<std::size_t>(e);
        if (u16(at) != 0x0112) continue;
        const std::uint16_t type = u16(at + 2);
        if (u32(at + 4) < 1) return std::nullopt;
        int v;
        if (type == 3) v = u16(at + 8);          // SHORT, stored in the first half of the field
        else if (type == 4) v = static_cast<int>(std::min<std::uint32_t>(u32(at + 8), 99));  // LONG
        else return std::nullopt;
        if (v < 1 || v > 8) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<int> orientation_from_exif(Bytes block) {
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
    return orientation_from_tiff(block);
}

std::optional<int> orientation_from_jpeg_app1(Bytes payload) {
    if (payload.size() < 6 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0) return std::nullopt;
    return orientation_from_tiff(payload.subspan(6));
}

int orientation_from_rotation_mirror(int quarters, int mirror_mode) {
    // C++ remainders keep the sign, so negative turns are shifted into 0..3: -1 becomes 3, which
    // kTurn maps to 6.
    quarters = ((quarters % 4) + 4) % 4;
    // Anticlockwise turns 0, 90, 180, 270 degrees as EXIF values.
    static constexpr int kTurn[4] = {1, 8, 3, 6};
    // ... followed by a left-right mirror.
    static constexpr int kTurnMirrorLr[4] = {2, 7, 4, 5};
    // ... followed by a top-bottom mirror (a half turn plus a left-right mirror).
    static constexpr int kTurnMirrorTb[4] = {4, 5, 2, 7};
    if (mirror_mode == 1) return kTurnMirrorLr[quarters];
    if (mirror_mode == 0) return kTurnMirrorTb[quarters];
    return kTurn[quarters];
}

PixelImage apply_orientation(PixelImage img, int o) {
    // Value 1 and anything out of range return the image untouched.
    if (o < 2 || o > 8 || img.width == 0 || img.height == 0) return img;
    const std::size_t w = img.width, h = img.height;
    const std::size_t bpp = bytes_per_pixel(img.layout);
    // Values 5 to 8 include a quarter turn, so width and height change places while the byte count
    // stays the same.
    const bool swap = o >= 5;
    PixelImage out;
    out.layout = img.layout;
    out.width = swap ? img.height : img.width;
    out.height = swap ? img.width : img.height;
    out.data.resize(img.data.size());
    const std::size_t ow = out.width;
    const std::uint8_t* src = img.data.data();
    std::uint8_t* dst = out.data.data();
    // Each source pixel is copied to its destination. With value 6 and a 3x2 source, the output is
    // 2x3 and pixel (0,0) lands at (1,0), the top right corner.
    for (std::size_t sy = 0; sy < h; ++sy) {
        for (std::size_t sx = 0; sx < w; ++sx) {
            std::size_t dx, dy;
            switch (o) {
                case 2: dx = w - 1 - sx; dy = sy; break;
                case 3: dx = w - 1 - sx; dy = h - 1 - sy; break;
                case 4: dx = sx; dy = h - 1 - sy; break;
                case 5: dx = sy; dy = sx; break;
                case 6: dx = h - 1 - sy; dy = sx; break;
                case 7: dx = h - 1 - sy; dy = w - 1 - sx; break;
                default: dx = sy; dy = w - 1 - sx; break;  // 8
            }
            std::memcpy(dst + (dy * ow + dx) * bpp, src + (sy * w + sx) * bpp, bpp);
        }
    }
    return out;
}

}  // namespace quorvex::engine
