/*
 * Decodes BMP files and the headerless bitmaps inside ICO files through one shared routine.
 * parse_info reads the differing info headers into one form; decode_dib then finds masks, palette
 * and pixels in that order, checks sizes, allocates, and unpacks either run-length data or plain
 * rows into top-down RGB or RGBA. The BMP entry point adds the file header checks, while the ICO
 * one settles transparency afterwards from the alpha bytes or the mask behind the pixels. The two
 * probes read only headers.
 */
#include "engine/codec/bmp.h"

#include <cstring>
#include <vector>

namespace quorvex::engine {

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
// In an OS/2 2.x header (64 bytes) compression 4 is 24-bit run-length coding.
constexpr std::uint32_t kOs2Rle24 = 4;

// The defaults describe what a 12-byte header leaves unsaid: uncompressed, no colour count and no
// masks.
struct Info {
    std::uint32_t header_size = 0;
    std::int64_t width = 0, height = 0;  // height > 0: bottom-up
    std::uint16_t bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colors_used = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool core = false;  // 12-byte header, 3-byte palette entries
    bool os2 = false;   // OS/2 2.x header: no masks after the Windows fields
};

// `h` starts at the info header and may run on to the end of the file. Each branch checks the
// length before reading its fields, and the checks after the branches hold for both header
// families.
Result<Info> parse_info(Bytes h) {
    if (h.size() < 4) return err("BMP info header is truncated");
    Info in;
    in.header_size = le32(h.data());
    if (in.header_size == 12) {
        if (h.size() < 12) return err("BMP info header is truncated");
        in.core = true;
        in.width = le16(h.data() + 4);
        // Read as signed, so a stored 0xffff means -1, a top-down image of one row.
        in.height = static_cast<std::int16_t>(le16(h.data() + 6));
        in.bpp = le16(h.data() + 10);
    } else if (in.header_size >= 40 && in.header_size <= 1024) {
        if (h.size() < in.header_size) return err("BMP info header is truncated");
        in.width = static_cast<std::int32_t>(le32(h.data() + 4));
        in.height = static_cast<std::int32_t>(le32(h.data() + 8));
        in.bpp = le16(h.data() + 14);
        in.compression = le32(h.data() + 16);
        in.colors_used = le32(h.data() + 32);
        in.os2 = in.header_size == 64;
        // Headers of 52 bytes hold three masks, and those of 56 or more hold four. With a 40-byte
        // header the masks come after it, and decode_dib reads them.
        const std::size_t mask_count = in.os2 ? 0 : in.header_size >= 56 ? 4 : in.header_size >= 52 ? 3 : 0;
        for (std::size_t i = 0; i < mask_count; ++i) in.masks[i] = le32(h.data() + 40 + 4 * i);
    } else {
        return err("BMP info header has an unsupported size");
    }
    // INT32_MIN is refused because its magnitude does not fit a signed 32-bit value.
    if (in.width <= 0 || in.height == 0 || in.height == INT32_MIN) return err("BMP image has an invalid size");
    switch (in.bpp) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: return err("BMP image has an unsupported bit depth");
    }
    // Each compression is tied to its bit depths, and the unpacking code relies on that. Value 4
    // is accepted only with the 64-byte header, where the two bit-field values are refused.
    const bool ok = (in.compression == kRgb) || (in.compression == kRle8 && in.bpp == 8) ||
                    (in.compression == kRle4 && in.bpp == 4) ||
                    (in.os2 && in.compression == kOs2Rle24 && in.bpp == 24) ||
                    (!in.os2 && (in.compression == kBitFields || in.compression == kAlphaBitFields) &&
                     (in.bpp == 16 || in.bpp == 32));
    if (!ok) return err("BMP image has an unsupported compression");
    return in;
}

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    // Scales the field to 0..255 with rounding: in a 5-bit field 31 gives 255, and 16 gives (16 *
    // 255 + 15) / 31 = 132. Without a mask the caller's `absent` value stands in. The product is
    // 64-bit because a field may be up to 32 bits wide.
    std::uint8_t get(std::uint32_t px, std::uint8_t absent) const {
        if (!mask) return absent;
        const std::uint32_t v = (px & mask) >> shift;
        const std::uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

// Finds the lowest set bit and the length of the run from there: 0x7c00 gives shift 10 and 5 bits.
// A zero mask returns early, since the search for a set bit would have nothing to stop at.
Channel channel(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1)) ++c.bits;
    return c;
}

// `pixels_end` stays 0 for run-length images, which tells decode_ico_dib that there is no mask to
// look for.
struct Decoded {
    PixelImage image;
    // Starting offset of the data that follows the pixels (ICO AND mask), for uncompressed DIBs.
    std::size_t pixels_end = 0;
    std::uint16_t bpp = 0;
};

// info_at: offset of the info header in `all`; pixels_at: offset of the pixel data, or 0 to
// take it right after the palette (ICO).
Result<Decoded> decode_dib(Bytes all, std::size_t info_at, std::size_t pixels_at, bool ico) {
    // The clamp turns a start beyond the data into an empty span, which parse_info reports as
    // truncated.
    auto parsed = parse_info(all.subspan(std::min(info_at, all.size())));
    if (!parsed) return err(parsed.error());
    Info in = *parsed;
    std::int64_t height = in.height;
    if (ico) {
        if (height < 0) return err("ICO bitmap has an invalid height");
        // An ICO bitmap's stored height covers the colour rows and the mask rows, so a 32-pixel
        // icon says 64.
        height /= 2;
        if (height == 0) return err("BMP image has an invalid size");
    }
    const bool top_down = height < 0;
    const std::uint64_t w = static_cast<std::uint64_t>(in.width);
    const std::uint64_t h = static_cast<std::uint64_t>(top_down ? -height : height);

    std::size_t at = info_at + in.header_size;
    if (!in.core && in.header_size == 40 && (in.compression == kBitFields || in.compression == kAlphaBitFields)) {
        const std::size_t n = in.compression == kAlphaBitFields ? 4 : 3;
        if (at + 4 * n > all.size()) return err("BMP bit-field masks are truncated");
        for (std::size_t i = 0; i < n; ++i) in.masks[i] = le32(all.data() + at + 4 * i);
        at += 4 * n;
    }
    std::vector<std::uint8_t> palette;  // RGB triples
    if (in.bpp <= 8) {
        const std::uint32_t max = 1u << in.bpp;
        // A colour count of 0 means the full palette, and a count above what the depth can index
        // is cut to that: 8 bits with 16 colours take 64 bytes, with 0 they take 1024.
        std::uint32_t count = in.colors_used && !in.core ? std::min(in.colors_used, max) : max;
        const std::size_t entry = in.core ? 3 : 4;
        if (at + std::size_t{count} * entry > all.size()) {
            // When the pixel offset is known, a palette cut short keeps its whole entries, and
            // put_index paints the missing ones black. For ICO the pixels' place depends on the
            // palette's length, so this is an error.
            if (pixels_at && at < all.size()) count = static_cast<std::uint32_t>((all.size() - at) / entry);
            else return err("BMP palette is truncated");
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = all.data() + at + i * entry;
            palette.insert(palette.end(), {p[2], p[1], p[0]});
        }
        at += std::size_t{in.colors_used && !in.core ? std::min(in.colors_used, max) : max} * entry;
    }
    if (!pixels_at) pixels_at = at;
    if (pixels_at > all.size()) return err("BMP pixel data is missing");
    const Bytes data = all.subspan(pixels_at);

    // ICO images get an alpha channel at any depth, so that decode_ico_dib has somewhere to apply
    // the mask.
    bool alpha = ico;
    if (in.compression == kBitFields || in.compression == kAlphaBitFields) alpha = alpha || in.masks[3] != 0;
    // A 32-bit BI_RGB file whose V4/V5 header declares an alpha mask has alpha, as the
    // common decoders read it; the mask then places all four channels.
    const bool rgb_alpha =
        !ico && in.compression == kRgb && in.bpp == 32 && in.header_size >= 108 && in.masks[3] != 0;
    alpha = alpha || rgb_alpha;
    const Layout layout = alpha ? Layout::RGBA8 : Layout::RGB8;
    QV_TRY(check_decode_size(w, h, layout));
    const std::size_t out_ch = alpha ? 4 : 3;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    const std::uint64_t stride = (w * in.bpp + 31) / 32 * 4;
    const bool rle = in.compression == kRle4 || in.compression == kRle8 || (in.os2 && in.compression == kOs2Rle24);
    if (!rle && stride * h > data.size()) return err("BMP pixel data is truncated");
    // Two bytes of run-length data give at most 255 pixels: a file too short for its
    // declared size is refused before the canvas is made.
    if (rle && w * h > data.size() / 2 * 255) return err("BMP run-length data is truncated");

    auto out = allocate_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
    if (!out) return err(out.error());
    PixelImage& img = *out;
    auto dst_row = [&](std::uint64_t file_row) {
        // Output is top-down, so in a bottom-up image of 10 rows, file row 0 goes to row 9.
        const std::uint64_t y = top_down ? file_row : h - 1 - file_row;
        return img.data.data() + y * w * out_ch;
    };
    auto put_index = [&](std::uint8_t* px, std::uint32_t idx) {
        if (idx * 3 + 2 < palette.size()) std::memcpy(px, palette.data() + idx * 3, 3);
        else px[0] = px[1] = px[2] = 0;
        if (alpha) px[3] = 255;
    };

    if (rle) {
        if (top_down) return err("BMP run-length data cannot be stored top-down");
        const bool four = in.compression == kRle4;
        const bool rgb = in.compression == kOs2Rle24;
        std::uint64_t x = 0, row = 0;
        std::size_t i = 0;
        // `x` moves on even when the pixel falls outside the canvas, so overlong runs are clipped
        // and nothing is written out of bounds.
        auto emit = [&](std::uint32_t idx) {
            if (x < w && row < h) put_index(dst_row(row) + x * out_ch, idx);
            ++x;
        };
        auto emit_bgr = [&](const std::uint8_t* p) {
            if (x < w && row < h) {
                std::uint8_t* d = dst_row(row) + x * out_ch;
                d[0] = p[2], d[1] = p[1], d[2] = p[0];
            }
            ++x;
        };
        // Data that ends without an end marker is accepted: the rows not reached keep what the new
        // canvas held.
        while (i + 1 < data.size() && row < h) {
            const std::uint8_t n = data[i], v = data[i + 1];
            i += 2;
            if (n > 0 && rgb) {
                if (i + 2 > data.size()) return err("BMP run-length data is truncated");
                // In 24-bit coding a run is the count followed by blue, green and red, so `v` is
                // already the blue byte.
                const std::uint8_t bgr[3] = {v, data[i], data[i + 1]};
                i += 2;
                for (std::uint32_t k = 0; k < n && x < w; ++k) emit_bgr(bgr);
            } else if (n > 0) {
                // A 4-bit run alternates the two halves of its byte: count 3 with 0x12 gives 1, 2,
                // 1.
                for (std::uint32_t k = 0; k < n && x < w; ++k) emit(four ? (k & 1 ? v & 15 : v >> 4) : v);
            } else if (v == 0) {
                x = 0;
                ++row;
            } else if (v == 1) {
                break;
            } else if (v == 2) {
                if (i + 1 >= data.size()) break;
                // A jump moves right and onward in file rows, which is up in the picture. The
                // skipped pixels stay as allocated.
                x += data[i];
                row += data[i + 1];
                i += 2;
            } else {
                // Literal pixels are padded to an even length: 5 pixels of 4 bits take 3 bytes,
                // and `i` then advances by 4.
                const std::size_t bytes = four ? (v + 1u) / 2 : rgb ? v * 3u : v;
                if (i + bytes > data.size()) return err("BMP run-length data is truncated");
                for (std::uint32_t k = 0; k < v; ++k) {
                    if (rgb) {
                        emit_bgr(data.data() + i + k * 3);
                        continue;
                    }
                    const std::uint8_t b = data[i + (four ? k / 2 : k)];
                    emit(four ? (k & 1 ? b & 15 : b >> 4) : b);
                }
                i += (bytes + 1) & ~std::size_t{1};
            }
        }
        return Decoded{std::move(img), 0, in.bpp};
    }

    // BI_RGB with alpha keeps its standard colour layout whatever masks the header holds.
    const Channel r = channel(rgb_alpha ? 0xff0000 : in.bpp == 16 && !in.masks[0] ? 0x7c00 : in.masks[0]);
    const Channel g = channel(rgb_alpha ? 0xff00 : in.bpp == 16 && !in.masks[1] ? 0x03e0 : in.masks[1]);
    const Channel b = channel(rgb_alpha ? 0xff : in.bpp == 16 && !in.masks[2] ? 0x001f : in.masks[2]);
    const Channel a = channel(in.masks[3]);
    const bool masked = in.compression == kBitFields || in.compression == kAlphaBitFields || in.bpp == 16 || rgb_alpha;
    for (std::uint64_t row = 0; row < h; ++row) {
        const std::uint8_t* s = data.data() + row * stride;
        std::uint8_t* d = dst_row(row);
        for (std::uint64_t x = 0; x < w; ++x, d += out_ch) {
            switch (in.bpp) {
                // The leftmost pixel sits in the highest bits, so pixel 0 of a byte is shifted
                // down by 7 and pixel 7 by 0.
                case 1: put_index(d, (s[x / 8] >> (7 - x % 8)) & 1); break;
                case 2: put_index(d, (s[x / 4] >> (6 - 2 * (x % 4))) & 3); break;
                case 4: put_index(d, (s[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
                case 8: put_index(d, s[x]); break;
                case 24:
                    d[0] = s[x * 3 + 2]; d[1] = s[x * 3 + 1]; d[2] = s[x * 3];
                    if (alpha) d[3] = 255;
                    break;
                default: {
                    const std::uint32_t px = in.bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
                    if (masked) {
                        d[0] = r.get(px, 0); d[1] = g.get(px, 0); d[2] = b.get(px, 0);
                        // An ICO bitmap with colour masks but no alpha mask comes out opaque.
                        if (alpha) d[3] = a.get(px, 255);
                    } else {  // 32-bit without masks: B, G, R, and a fourth byte
                        d[0] = s[x * 4 + 2]; d[1] = s[x * 4 + 1]; d[2] = s[x * 4];
                        // Reached only for ICO, since in a BMP alpha comes with masks; the fourth
                        // byte is then taken as alpha.
                        if (alpha) d[3] = s[x * 4 + 3];
                    }
                }
            }
        }
    }
    if (rgb_alpha) {
        // A writer that declares the mask but leaves the byte empty meant an opaque image.
        bool any = false;
        for (std::size_t i = 3; i < img.data.size() && !any; i += 4) any = img.data[i] != 0;
        if (!any)
            for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
    }
    // For ICO the transparency mask starts here, straight after the last padded row.
    return Decoded{std::move(img), pixels_at + static_cast<std::size_t>(stride * h), in.bpp};
}

}  // namespace

Result<Dimensions> probe_bmp(ByteSource& src) {
    std::uint8_t b[14 + 12];
    QV_TRY(src.read_exact(0, b, sizeof b, "BMP header is truncated"));
    if (b[0] != 'B' || b[1] != 'M') return err("Not a BMP file: bad signature");
    const std::uint32_t size = le32(b + 14);
    // A size outside 40..1024 falls back to the 12 bytes of the smallest header, so a bogus value
    // cannot cause a large allocation. parse_info then accepts size 12 and rejects the others.
    std::vector<std::uint8_t> info(size >= 40 && size <= 1024 ? size : 12);
    QV_TRY(src.read_exact(14, info.data(), info.size(), "BMP info header is truncated"));
    auto in = parse_info(Bytes(info));
    if (!in) return err(in.error());
    return checked_dimensions(static_cast<std::uint64_t>(in->width),
                              static_cast<std::uint64_t>(in->height < 0 ? -in->height : in->height));
}

Result<RasterImage> decode_bmp(Bytes bytes) {
    if (bytes.size() < 14 + 4 || bytes[0] != 'B' || bytes[1] != 'M') return err("BMP header is truncated");
    const std::uint32_t pixels_at = le32(bytes.data() + 10);
    // The pixels cannot start before the file header and the smallest info header end. This also
    // keeps the offset from being 0, which decode_dib takes to mean "right after the palette".
    if (pixels_at < 14 + 12) return err("BMP pixel data offset is invalid");
    auto d = decode_dib(bytes, 14, pixels_at, false);
    if (!d) return err(d.error());
    RasterImage r;
    r.image = std::move(d->image);
    return r;
}

Result<PixelImage> decode_ico_dib(Bytes dib) {
    auto d = decode_dib(dib, 0, 0, true);
    if (!d) return err(d.error());
    PixelImage& img = d->image;
    const std::size_t w = img.width, h = img.height;
    bool any_alpha = false;
    // Any nonzero alpha byte in a 32-bit icon makes the alpha channel count, and the mask is then
    // ignored. If all are zero, the image is made opaque and the mask decides.
    if (d->bpp == 32)
        for (std::size_t i = 3; i < img.data.size(); i += 4) any_alpha = any_alpha || img.data[i] != 0;
    if (!any_alpha) {
        for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
        // The AND mask: 1 = transparent, bottom-up rows padded to four bytes. A missing mask
        // leaves the image opaque.
        const std::size_t stride = (w + 31) / 32 * 4;
        // A 48-pixel row takes (48 + 31) / 32 * 4 = 8 mask bytes. The whole mask has to be
        // present, or none of it is used.
        if (d->pixels_end && d->pixels_end + stride * h <= dib.size()) {
            const std::uint8_t* mask = dib.data() + d->pixels_end;
            for (std::size_t row = 0; row < h; ++row)
                for (std::size_t x = 0; x < w; ++x)
                    if ((mask[row * stride + x / 8] >> (7 - x % 8)) & 1)
                        img.data[((h - 1 - row) * w + x) * 4 + 3] = 0;
        }
    }
    return std::move(img);
}

// Reads just the first 16 bytes at `offset`, enough for the size fields. Unlike decode_dib it
// refuses the 12-byte header, whose fields lie elsewhere. The height is halved for the mask rows,
// so 64 is reported as 32.
Result<Dimensions> probe_ico_dib(ByteSource& src, std::uint64_t offset) {
    std::uint8_t b[16];
    QV_TRY(src.read_exact(offset, b, 16, "ICO bitmap header is truncated"));
    const std::uint32_t size = le32(b);
    if (size < 40) return err("ICO bitmap has an unsupported header");
    const auto w = static_cast<std::int32_t>(le32(b + 4)), h = static_cast<std::int32_t>(le32(b + 8));
    if (w <= 0 || h <= 0) return err("ICO bitmap has an invalid size");
    return checked_dimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h / 2));
}

}  // namespace quorvex::engine
