/*
 * Measures and decodes QOI images. Both entry points go through read_header, so a probe and a
 * decode refuse the same malformed headers. The decode then checks the declared size against the
 * memory limit and the data length before the library gets to allocate pixels.
 */
#include "engine/codec/qoi_read.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace quorvex::engine {

namespace {

struct Header {
    std::uint32_t width, height;
    int channels;
};

Result<Header> read_header(ByteSource& src) {
    std::uint8_t b[14];
    QV_TRY(src.read_exact(0, b, 14, "QOI header is truncated"));
    if (std::memcmp(b, "qoif", 4) != 0) return err("Not a QOI file: bad signature");
    if (b[12] != 3 && b[12] != 4) return err("QOI header has an invalid channel count");
    if (b[13] > 1) return err("QOI header has an invalid colour space");
    // Width and height are big-endian, at bytes 4 and 8.
    return Header{be32(b + 4), be32(b + 8), b[12]};
}

}  // namespace

Result<Dimensions> probe_qoi(ByteSource& src) {
    auto h = read_header(src);
    if (!h) return err(h.error());
    return checked_dimensions(h->width, h->height);
}

Result<RasterImage> decode_qoi(Bytes bytes) {
    MemorySource src(bytes);
    auto h = read_header(src);
    if (!h) return err(h.error());
    const Layout layout = h->channels == 4 ? Layout::RGBA8 : Layout::RGB8;
    QV_TRY(check_decode_size(h->width, h->height, layout));
    // qoi_decode takes the length as an int. The 14 subtracted below cannot wrap, since
    // read_header has already read 14 bytes. For example, 100x100 pixels need at least 162 bytes
    // after the header, as 161 * 62 is only 9982.
    if (bytes.size() > INT_MAX) return err(kDecodeMemoryLimitText);
    // The decoder repeats the last pixel once the data runs out; one byte codes at most
    // 62 pixels (a run), so a file too short for its declared size is refused first.
    if (std::uint64_t{h->width} * h->height > (bytes.size() - 14) * 62) return err("QOI pixel data is truncated");
    qoi_desc desc;
    // Passing 0 keeps the file's own channel count, so the pixels match the layout chosen above.
    void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0);
    if (!pixels) return err("QOI image could not be decoded");
    RasterImage r;
    r.image.width = desc.width;
    r.image.height = desc.height;
    r.image.layout = layout;
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    r.image.data.assign(p, p + std::size_t{desc.width} * desc.height * desc.channels);
    std::free(pixels);
    return r;
}

}  // namespace quorvex::engine
