/*
 * Sizes and decodes an icon file by choosing one image from its directory and handing it to the
 * PNG or the DIB reader. Both entry points use largest_entry, so the size reported and the picture
 * decoded come from the same entry.
 */
#include "engine/codec/ico.h"

#include <cstring>

#include "engine/codec/bmp.h"
#include "engine/codec/png_read.h"

namespace quorvex::engine {

namespace {

struct Entry {
    std::uint32_t offset = 0;
    bool png = false;
};

// Picks the entry with the largest area, then the higher bit depth; on a full tie the earlier one
// stays.
Result<Entry> largest_entry(ByteSource& src) {
    constexpr const char* kTruncated = "ICO directory is truncated";
    std::uint8_t b[16];
    QV_TRY(src.read_exact(0, b, 6, kTruncated));
    if (le16(b) != 0 || (le16(b + 2) != 1 && le16(b + 2) != 2)) return err("Not an ICO file: bad header");
    const std::uint16_t count = le16(b + 4);
    if (count == 0) return err("ICO file has no images");
    Entry best;
    std::uint64_t best_area = 0;
    int best_bpp = -1;
    for (std::uint16_t i = 0; i < count; ++i) {
        QV_TRY(src.read_exact(6 + std::uint64_t{i} * 16, b, 16, kTruncated));
        // A side does not fit 256 in its byte, so 0 stands for it: a 0 x 0 entry counts as 65536
        // pixels and beats 48 x 48.
        const std::uint64_t w = b[0] ? b[0] : 256, h = b[1] ? b[1] : 256;
        const int bpp = le16(b + 6);
        if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
            best_area = w * h;
            best_bpp = bpp;
            best.offset = le32(b + 12);
        }
    }
    std::uint8_t sig[8];
    // The directory does not tell PNG from DIB, so the data's first bytes decide. This read also
    // proves that the offset lies inside the file, which decode_ico relies on when it cuts the
    // span.
    QV_TRY(src.read_exact(best.offset, sig, 8, "ICO image data is truncated"));
    best.png = std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
    return best;
}

}  // namespace

Result<Dimensions> probe_ico(ByteSource& src) {
    auto e = largest_entry(src);
    if (!e) return err(e.error());
    return e->png ? probe_png(src, e->offset) : probe_ico_dib(src, e->offset);
}

Result<RasterImage> decode_ico(Bytes bytes) {
    MemorySource src(bytes);
    auto e = largest_entry(src);
    if (!e) return err(e.error());
    // The rest of the file: a stored entry size that is too small must not cut off the mask.
    const Bytes data = bytes.subspan(e->offset);
    if (e->png) {
        auto r = decode_png(data);
        if (!r) return err(r.error());
        r->orientation.reset();
        return r;
    }
    auto img = decode_ico_dib(data);
    if (!img) return err(img.error());
    RasterImage r;
    r.image = std::move(*img);
    return r;
}

}  // namespace quorvex::engine
