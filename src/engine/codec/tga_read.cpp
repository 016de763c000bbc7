/*
 * Decodes a whole TGA held in memory, or reads only its dimensions from a byte source. Both entry
 * points put the 18 header bytes through one parser, so they refuse the same types and depths; the
 * decoder then adds checks that depend on the image kind. It steps an offset past the id field and
 * colour map, compares the bytes left with the declared pixels, and allocates after that. Raw and
 * run-length data share one lambda, which converts a pixel and finds its place from its stored
 * number.
 */
#include "engine/codec/tga_read.h"

#include <cstring>
#include <vector>

namespace quorvex::engine {

namespace {

constexpr const char* kTruncated = "TGA pixel data is truncated";

struct Header {
    int id_length = 0, cmap_type = 0, type = 0;
    std::uint32_t cmap_first = 0, cmap_length = 0;
    int cmap_depth = 0;
    std::uint32_t width = 0, height = 0;
    int depth = 0, descriptor = 0;

    // Run-length types are the raw ones plus 8: type 10 gives kind 2 with rle() true.
    int kind() const { return type & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
    bool rle() const { return type & 8; }
    int alpha_bits() const { return descriptor & 15; }
};

// Needs 18 readable bytes at `b`, which both callers ensure first. Limits that tie the depth to
// the image kind are left to decode_tga.
Result<Header> parse_header(const std::uint8_t* b) {
    Header h;
    h.id_length = b[0];
    h.cmap_type = b[1];
    h.type = b[2];
    h.cmap_first = le16(b + 3);
    h.cmap_length = le16(b + 5);
    h.cmap_depth = b[7];
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.depth = b[16];
    h.descriptor = b[17];
    if (h.cmap_type > 1) return err("TGA header has an invalid colour map type");
    if (!(h.type == 1 || h.type == 2 || h.type == 3 || h.type == 9 || h.type == 10 || h.type == 11))
        return err("TGA header has an unsupported image type");
    if (!(h.depth == 8 || h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32))
        return err("TGA header has an unsupported pixel depth");
    return h;
}

// Colour of one stored pixel or map entry as R, G, B, A.
void unpack(const std::uint8_t* p, int depth, bool alpha, std::uint8_t* out) {
    switch (depth) {
        case 15:
        case 16: {
            const std::uint16_t v = le16(p);
            // Scales 0..31 to 0..255, rounded: 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
            auto five = [](unsigned x) { return static_cast<std::uint8_t>((x * 255 + 15) / 31); };
            out[0] = five(v >> 10 & 31);
            out[1] = five(v >> 5 & 31);
            out[2] = five(v & 31);
            out[3] = alpha && depth == 16 ? (v & 0x8000 ? 255 : 0) : 255;
            break;
        }
        case 24:
        case 32:
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = alpha && depth == 32 ? p[3] : 255;
            break;
        default: out[0] = out[1] = out[2] = 0, out[3] = 255;
    }
}

}  // namespace

Result<Dimensions> probe_tga(ByteSource& src) {
    std::uint8_t b[18];
    QV_TRY(src.read_exact(0, b, 18, "TGA header is truncated"));
    auto h = parse_header(b);
    if (!h) return err(h.error());
    return checked_dimensions(h->width, h->height);
}

Result<RasterImage> decode_tga(Bytes bytes) {
    if (bytes.size() < 18) return err("TGA header is truncated");
    auto parsed = parse_header(bytes.data());
    if (!parsed) return err(parsed.error());
    const Header h = *parsed;
    const int kind = h.kind();
    if (kind == 1 && (h.cmap_type != 1 || (h.depth != 8 && h.depth != 16)))
        return err("TGA colour-mapped image has no usable colour map");
    if (kind == 3 && h.depth != 8 && h.depth != 16) return err("TGA header has an unsupported pixel depth");
    if (kind == 2 && h.depth == 8) return err("TGA header has an unsupported pixel depth");
    if (auto d = checked_dimensions(h.width, h.height); !d) return err(d.error());

    std::size_t at = 18 + static_cast<std::size_t>(h.id_length);
    const int entry_depth = h.cmap_depth;
    const std::size_t entry_bytes = (static_cast<std::size_t>(h.cmap_depth) + 7) / 8;
    std::vector<std::uint8_t> palette;  // RGBA per entry
    // A map may come with any image kind. Only colour-mapped images unpack it, but its bytes are
    // stepped over either way, or the pixel data would start too early.
    if (h.cmap_type == 1) {
        if (kind == 1 && h.cmap_depth != 15 && h.cmap_depth != 16 && h.cmap_depth != 24 && h.cmap_depth != 32)
            return err("TGA colour map has an unsupported entry size");
        const std::size_t map_bytes = std::size_t{h.cmap_length} * entry_bytes;
        if (at + map_bytes > bytes.size()) return err("TGA colour map is truncated");
        if (kind == 1) {
            palette.resize(std::size_t{h.cmap_length} * 4);
            for (std::uint32_t i = 0; i < h.cmap_length; ++i)
                unpack(bytes.data() + at + i * entry_bytes, entry_depth, h.alpha_bits() > 0, palette.data() + i * 4);
        }
        at += map_bytes;
    }

    const int source_depth = kind == 1 ? entry_depth : h.depth;
    // A colour-mapped image takes its alpha from the map entry, not the index: 8-bit indices into
    // 32-bit entries, with alpha bits declared, give RGBA8.
    const bool alpha = h.alpha_bits() > 0 && (source_depth == 16 || source_depth == 32);
    const bool grey = kind == 3;
    const Layout layout = grey ? (alpha ? Layout::LA8 : Layout::L8) : (alpha ? Layout::RGBA8 : Layout::RGB8);
    const std::size_t in_bpp = (static_cast<std::size_t>(h.depth) + 7) / 8;
    const std::size_t out_ch = bytes_per_pixel(layout);
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;

    // Before the canvas: the bytes present must be able to hold the declared image. A
    // run-length packet of one header byte and one pixel gives at most 128 pixels.
    const std::uint64_t avail = at < bytes.size() ? bytes.size() - at : 0;
    // For 24-bit runs, 100 bytes hold at most 100 / 4 * 128 = 3200 pixels. Dividing first drops a
    // partial packet, which could not give a pixel. The raw loop below has no bounds check of its
    // own and relies on this one.
    if (h.rle() ? pixels > avail / (1 + in_bpp) * 128 : pixels * in_bpp > avail) return err(kTruncated);
    auto out = allocate_image(h.width, h.height, layout);
    if (!out) return err(out.error());
    PixelImage& img = *out;

    const bool top_down = h.descriptor & 0x20, right_to_left = h.descriptor & 0x10;
    // `i` counts pixels in stored order and must be below `pixels`. In a 4 by 3 image with neither
    // origin bit set, pixel 2 lands at x 2, y 2, the bottom row; with right_to_left it lands at x
    // 1.
    auto place = [&](std::uint64_t i, const std::uint8_t* p) {
        const std::uint64_t row = i / h.width, col = i % h.width;
        const std::uint64_t y = top_down ? row : h.height - 1 - row;
        const std::uint64_t x = right_to_left ? h.width - 1 - col : col;
        std::uint8_t* d = img.data.data() + (y * h.width + x) * out_ch;
        if (grey) {
            d[0] = p[0];
            if (alpha) d[1] = p[1];
            return;
        }
        std::uint8_t rgba[4];
        if (kind == 1) {
            const std::uint32_t idx = in_bpp == 2 ? le16(p) : p[0];
            // Indices count from cmap_first: with first 16 and length 4, 16 to 19 map to entries 0
            // to 3. Others become opaque black. The first test keeps the subtraction from
            // wrapping.
            if (idx >= h.cmap_first && idx - h.cmap_first < h.cmap_length)
                std::memcpy(rgba, palette.data() + (idx - h.cmap_first) * 4, 4);
            else
                rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
        } else {
            unpack(p, h.depth, alpha, rgba);
        }
        std::memcpy(d, rgba, out_ch);
    };

    const std::uint8_t* data = bytes.data() + at;
    if (!h.rle()) {
        for (std::uint64_t i = 0; i < pixels; ++i) place(i, data + i * in_bpp);
    } else {
        std::uint64_t i = 0;
        std::size_t pos = 0;
        while (i < pixels) {
            if (pos >= avail) return err(kTruncated);
            const std::uint8_t packet = data[pos++];
            // Packets may run across row ends, and one that overshoots the image is cut: 0x85
            // stands for 6 pixels but writes 4 if only 4 remain.
            const std::uint64_t n = std::min<std::uint64_t>((packet & 0x7f) + 1u, pixels - i);
            if (packet & 0x80) {
                if (pos + in_bpp > avail) return err(kTruncated);
                for (std::uint64_t k = 0; k < n; ++k) place(i++, data + pos);
                pos += in_bpp;
            } else {
                // The full stored packet must be present, even the pixels that `n` cuts off.
                if (pos + ((packet & 0x7f) + 1u) * in_bpp > avail) return err(kTruncated);
                for (std::uint64_t k = 0; k < n; ++k, pos += in_bpp) place(i++, data + pos);
                pos += ((packet & 0x7f) + 1u - n) * in_bpp;
            }
        }
    }
    RasterImage r;
    r.image = std::move(img);
    return r;
}

}  // namespace quorvex::engine
