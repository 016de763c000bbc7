#include "engine/codec/png_read.h"

#include <array>
#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "engine/codec/exif.h"
#include "engine/codec/png_memory.h"

namespace quorvex::engine {

Result<Dimensions> probe_png(ByteSource& src, std::uint64_t offset) {
    std::uint8_t b[24];
    QV_TRY(src.read_exact(offset, b, 24, "PNG header is truncated"));
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return err("Not a PNG file: bad signature");
    if (be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return err("PNG file does not start with an IHDR chunk");
    const std::uint32_t w = be32(b + 16), h = be32(b + 20);
    if (w > 0x7fffffffu || h > 0x7fffffffu) return err("PNG image size is out of range");
    return checked_dimensions(w, h);
}

namespace {

using png_memory::Handles;
using png_memory::Reader;
using png_memory::on_read;

std::optional<int> exif_orientation(png_structp png, png_infop info) {
    png_uint_32 n = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &n, &exif) && exif && n > 0) return orientation_from_exif(Bytes(exif, n));
    return std::nullopt;
}

// An iCCP profile wins; an sRGB chunk means the pixels are sRGB; gAMA and cHRM otherwise.
void read_colour(png_structp png, png_infop info, ColourSource& colour) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 len = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &len) && profile && len > 0) {
        colour.icc.assign(profile, profile + len);
        return;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        colour.srgb = true;
        return;
    }
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) colour.gamma = gamma;
    std::array<double, 8> c{};
    if (png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) colour.chromaticities = c;
}

// Library calls only; the caller owns every C++ object, so a longjmp skips no destructor.
bool run(Handles& h, Reader& rd, PixelImage& out, std::vector<png_bytep>& rows,
         std::optional<int>& orientation, ColourSource& colour) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &rd, on_read);
    // The compiled-in limits are far below ours; the byte limit is enforced below.
    png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(h.png, kDecodeMemoryLimit);
    png_read_info(h.png, h.info);
    orientation = exif_orientation(h.png, h.info);
    read_colour(h.png, h.info, colour);

    const int color = png_get_color_type(h.png, h.info);
    const int depth = png_get_bit_depth(h.png, h.info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
    if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
    if (depth == 16) png_set_swap(h.png);  // native order on a little-endian host
    png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);

    const int channels = png_get_channels(h.png, h.info);
    const bool wide = png_get_bit_depth(h.png, h.info) == 16;
    static constexpr Layout k8[4] = {Layout::L8, Layout::LA8, Layout::RGB8, Layout::RGBA8};
    static constexpr Layout k16[4] = {Layout::L16, Layout::LA16, Layout::RGB16, Layout::RGBA16};
    if (channels < 1 || channels > 4) png_error(h.png, "unsupported PNG channel count");
    const Layout layout = wide ? k16[channels - 1] : k8[channels - 1];
    const png_uint_32 w = png_get_image_width(h.png, h.info), ht = png_get_image_height(h.png, h.info);
    if (!check_decode_size(w, ht, layout).ok()) {
        rd.message = kDecodeMemoryLimitText;
        return false;
    }
    out.width = w;
    out.height = ht;
    out.layout = layout;
    out.data.resize(out.row_bytes() * ht);
    if (png_get_rowbytes(h.png, h.info) != out.row_bytes()) png_error(h.png, "unexpected PNG row size");
    rows.resize(ht);
    for (png_uint_32 y = 0; y < ht; ++y) rows[y] = out.data.data() + std::size_t{y} * out.row_bytes();
    // No png_read_end: it inflates the rest of the image data to its end, however long a
    // hostile stream makes it. An eXIf after the image data is found by the chunk walk below.
    png_read_image(h.png, rows.data());
    return true;
}

// The orientation of the file's eXIf chunk (also one after the image data), from the chunk
// list alone; a chunk with a wrong CRC is skipped, as libpng skips a damaged ancillary chunk.
std::optional<int> trailing_exif_orientation(Bytes b) {
    std::size_t pos = 8;
    while (b.size() >= 12 && pos <= b.size() - 12) {
        const std::uint32_t len = be32(&b[pos]);
        if (len > b.size() - pos - 12) break;
        const std::uint8_t* type = &b[pos + 4];
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "eXIf", 4) == 0 &&
            crc32(0, type, len + 4) == be32(&b[pos + 8 + len]))
            return orientation_from_exif(b.subspan(pos + 8, len));
        pos += 12 + std::size_t{len};
    }
    return std::nullopt;
}

}  // namespace

Result<RasterImage> decode_png(Bytes bytes) {
    Reader rd;
    rd.bytes = bytes;
    Handles h;
    if (!h.create(rd)) return err("PNG decoder could not be created");
    RasterImage r;
    std::vector<png_bytep> rows;
    if (!run(h, rd, r.image, rows, r.orientation, r.colour)) return err(rd.message.empty() ? "PNG error" : rd.message);
    if (!r.orientation) r.orientation = trailing_exif_orientation(bytes);
    return r;
}

}  // namespace quorvex::engine
