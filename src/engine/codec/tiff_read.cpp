#include "engine/codec/tiff_read.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "engine/codec/tiff_bounds.h"
#include "engine/codec/tiff_float.h"
#include "engine/pixels/premultiplied.h"

namespace quorvex::engine {

Result<Dimensions> probe_tiff(ByteSource& src) {
    constexpr const char* kTruncated = "TIFF header is truncated";
    std::uint8_t b[20];
    QV_TRY(src.read_exact(0, b, 8, kTruncated));
    bool le;
    if (b[0] == 'I' && b[1] == 'I') le = true;
    else if (b[0] == 'M' && b[1] == 'M') le = false;
    else return err("Not a TIFF file: bad byte order mark");
    auto u16 = [&](const std::uint8_t* p) { return le ? le16(p) : be16(p); };
    auto u32 = [&](const std::uint8_t* p) { return le ? le32(p) : be32(p); };
    auto u64 = [&](const std::uint8_t* p) {
        return le ? (std::uint64_t{le32(p + 4)} << 32 | le32(p)) : (std::uint64_t{be32(p)} << 32 | be32(p + 4));
    };
    const std::uint16_t version = u16(b + 2);
    const bool big = version == 43;
    if (version != 42 && !big) return err("Not a TIFF file: bad version number");
    std::uint64_t ifd;
    if (big) {
        QV_TRY(src.read_exact(8, b + 8, 8, kTruncated));
        ifd = u64(b + 8);
    } else {
        ifd = u32(b + 4);
    }
    const std::size_t count_len = big ? 8 : 2, entry_len = big ? 20 : 12;
    QV_TRY(src.read_exact(ifd, b, count_len, kTruncated));
    const std::uint64_t count = big ? u64(b) : u16(b);
    if (count > 65535) return err("TIFF directory is too large");
    std::optional<std::uint64_t> width, height;
    for (std::uint64_t i = 0; i < count && !(width && height); ++i) {
        QV_TRY(src.read_exact(ifd + count_len + i * entry_len, b, entry_len, kTruncated));
        const std::uint16_t tag = u16(b), type = u16(b + 2);
        if (tag != 256 && tag != 257) continue;
        const std::uint8_t* value = b + (big ? 12 : 8);
        std::uint64_t v;
        if (type == 3) v = u16(value);
        else if (type == 4) v = u32(value);
        else if (type == 16 && big) v = u64(value);
        else return err("TIFF image size tag has an invalid type");
        (tag == 256 ? width : height) = v;
    }
    if (!width || !height) return err("TIFF directory has no image width or length");
    return checked_dimensions(*width, *height);
}

namespace {

struct Memory {
    Bytes bytes;
    std::uint64_t pos = 0;
    std::string message;
};

tmsize_t on_read(thandle_t h, void* dst, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (n <= 0 || m->pos >= m->bytes.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->bytes.size() - m->pos);
    std::memcpy(dst, m->bytes.data() + m->pos, take);
    m->pos += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t on_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
    if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// libtiff does not write through a mapping.
int on_map(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<Memory*>(h);
    *base = const_cast<std::uint8_t*>(m->bytes.data());
    *size = m->bytes.size();
    return 1;
}
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Memory*>(user);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (m->message.empty()) m->message = module && *module ? std::string(module) + ": " + buf : buf;
    return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The RGBA interface hands over associated (premultiplied) colour: it multiplies
// unassociated alpha in itself, which cannot be undone exactly where alpha is low. Such a
// directory is declared associated for the read, so its samples come through as stored.
// Answers the kind of alpha the file declared (EXTRASAMPLE_UNSPECIFIED without one).
std::uint16_t declare_alpha_associated(TIFF* tif) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || kinds == nullptr)
        return EXTRASAMPLE_UNSPECIFIED;
    const std::uint16_t declared = kinds[0];
    if (declared == EXTRASAMPLE_UNASSALPHA) {
        std::vector<std::uint16_t> as_read(kinds, kinds + count);
        as_read[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, as_read.data());
    }
    return declared;
}

// Grey with one alpha sample, 8 or 16 bits, 16-bit RGB with one and 16-bit grey without
// are read here as stored: the RGBA interface drops 16-bit grey's alpha, cuts 16-bit grey
// to its high bytes, reads min-is-white planes as min-is-black, and hands 16-bit
// associated colour over already cut to 8 bits.
struct AsStored {
    int bits;
    int colours;  // 1 grey, 3 RGB
    bool alpha;
    bool separate;
    bool white;
    bool associated;
};

std::optional<AsStored> stored_layout(TIFF* tif, std::uint16_t alpha) {
    std::uint16_t photometric = 0, samples = 0, bits = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool lone_grey = grey && samples == 1 && bits == 16;
    if (!lone_grey && (grey ? samples != 2 || (bits != 8 && bits != 16)
                            : photometric != PHOTOMETRIC_RGB || samples != 4 || bits != 16))
        return std::nullopt;
    if (format != SAMPLEFORMAT_UINT) return std::nullopt;
    if (lone_grey) return AsStored{bits, 1, false, false, photometric == PHOTOMETRIC_MINISWHITE, false};
    if (alpha != EXTRASAMPLE_UNASSALPHA && alpha != EXTRASAMPLE_ASSOCALPHA) return std::nullopt;
    return AsStored{bits, grey ? 1 : 3, true, planar == PLANARCONFIG_SEPARATE, photometric == PHOTOMETRIC_MINISWHITE,
                    alpha == EXTRASAMPLE_ASSOCALPHA};
}

// 16-bit samples to 8 bits, rounded, by the sample.
const std::array<std::uint8_t, 65536>& eight_bit_table() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>((i * 255 + 32767) / 65535);
        return t;
    }();
    return table;
}

// Straight 8-bit colour from 16-bit premultiplied samples, by the rule unpremultiply_rgba8
// applies to 8-bit ones, before rounding loses what low alpha keeps. Opaque colour comes
// out of the rule as it is, rounded, so it skips the division.
std::uint8_t unpremultiplied_8bit(std::uint16_t c, std::uint16_t a) {
    if (a == 65535) return eight_bit_table()[c];
    const double v = static_cast<double>(c) / (static_cast<double>(a) / 255.0) + 0.5;
    return v >= 0.0 ? static_cast<std::uint8_t>(std::trunc(std::min(255.0, v))) : 0;
}

// `n` pixels of one row of a strip or tile, of plane `plane` (0 when the samples are
// interleaved), to the RGBA8 pixels at `dst`. Planes come alpha first: it waits in the
// last bytes of each pixel for the colour planes, and the last of them takes its place.
template <typename Sample, int Colours>
void take_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, int plane, const AsStored& f) {
    constexpr bool wide = sizeof(Sample) == 2;
    const std::size_t per_pixel = Colours + (f.alpha ? 1 : 0);
    // Copies, which the writes through `dst` cannot change.
    const bool white = f.white, associated = f.associated;
    const std::uint8_t* eight = eight_bit_table().data();
    auto at = [src](std::size_t i) {
        Sample v;
        std::memcpy(&v, src + i * sizeof v, sizeof v);
        return v;
    };
    // 8-bit associated colour is made straight over the whole image afterwards.
    auto put_colour = [&](std::uint8_t* px, int c, Sample v, Sample alpha) {
        if (white) v = static_cast<Sample>(~v);
        std::uint8_t out;
        if constexpr (wide) out = associated ? unpremultiplied_8bit(v, alpha) : eight[v];
        else out = v;
        if constexpr (Colours == 1) px[0] = px[1] = px[2] = out;
        else px[c] = out;
    };
    auto put_alpha = [&](std::uint8_t* px, Sample alpha) {
        if constexpr (wide) px[3] = eight[alpha];
        else px[3] = alpha;
    };
    if (!f.separate) {
        for (std::uint32_t x = 0; x < n; ++x, dst += 4) {
            const Sample alpha = f.alpha ? at(x * per_pixel + Colours) : std::numeric_limits<Sample>::max();
            for (int c = 0; c < Colours; ++c) put_colour(dst, c, at(x * per_pixel + c), alpha);
            put_alpha(dst, alpha);
        }
    } else if (plane == Colours) {
        for (std::uint32_t x = 0; x < n; ++x, dst += 4) {
            const Sample alpha = at(x);
            std::memcpy(dst + 4 - sizeof alpha, &alpha, sizeof alpha);
        }
    } else {
        const bool last = plane == Colours - 1;
        for (std::uint32_t x = 0; x < n; ++x, dst += 4) {
            Sample alpha;
            std::memcpy(&alpha, dst + 4 - sizeof alpha, sizeof alpha);
            put_colour(dst, plane, at(x), alpha);
            if (last) put_alpha(dst, alpha);
        }
    }
}

Result<PixelImage> read_as_stored(TIFF* tif, const AsStored& f, const Memory& mem) {
    auto failed = [&] {
        return err(mem.message.empty() ? std::string("TIFF image could not be decoded") : mem.message);
    };
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    auto out = allocate_image(width, height, Layout::RGBA8);
    if (!out) return err(out.error());
    std::uint8_t* pixels = out->data.data();
    const auto take = f.bits == 8 ? take_row<std::uint8_t, 1>
                      : f.colours == 1 ? take_row<std::uint16_t, 1>
                                       : take_row<std::uint16_t, 3>;
    const int planes = f.separate ? f.colours + 1 : 1;
    // Alpha, the last plane, first.
    auto plane_at = [planes](int i) { return (i + planes - 1) % planes; };
    const std::size_t pixel_bytes =
        std::size_t{f.separate ? 1u : f.colours + (f.alpha ? 1u : 0u)} * (f.bits / 8);  // in one plane
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const std::uint64_t tile_bytes = TIFFTileSize64(tif);
        if (tw == 0 || th == 0 || tile_bytes == 0) return failed();
        if (tile_bytes > kDecodeMemoryLimit) return err(kDecodeMemoryLimitText);
        const std::size_t tile_row = tw * pixel_bytes;
        if (tile_row * th > tile_bytes) return failed();
        std::vector<std::uint8_t> tile(tile_bytes);
        for (int i = 0; i < planes; ++i) {
            const int plane = plane_at(i);
            for (std::uint32_t ty = 0; ty < height; ty += th)
                for (std::uint32_t tx = 0; tx < width; tx += tw) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
                        return failed();
                    const std::uint32_t cols = std::min(tw, width - tx), rows = std::min(th, height - ty);
                    for (std::uint32_t y = 0; y < rows; ++y) {
                        std::uint8_t* dst = pixels + (std::size_t{ty + y} * width + tx) * 4;
                        take(tile.data() + y * tile_row, dst, cols, plane, f);
                    }
                }
        }
    } else {
        // Whole strips: libtiff inflates a whole Deflate strip with libdeflate, but row by
        // row with zlib, at half the speed.
        const std::uint64_t scanline = TIFFScanlineSize64(tif), strip_bytes = TIFFStripSize64(tif);
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        rows_per_strip = std::min(rows_per_strip, height);
        if (scanline < width * pixel_bytes || rows_per_strip == 0) return failed();
        if (strip_bytes > kDecodeMemoryLimit) return err(kDecodeMemoryLimitText);
        if (scanline * rows_per_strip > strip_bytes) return failed();
        std::vector<std::uint8_t> strip(strip_bytes);
        for (int i = 0; i < planes; ++i) {
            const int plane = plane_at(i);
            for (std::uint32_t top = 0; top < height; top += rows_per_strip) {
                const std::uint32_t rows = std::min(rows_per_strip, height - top);
                const std::uint32_t index = TIFFComputeStrip(tif, top, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(rows * scanline)) < 0)
                    return failed();
                for (std::uint32_t y = 0; y < rows; ++y)
                    take(strip.data() + y * scanline, pixels + std::size_t{top + y} * width * 4, width, plane, f);
            }
        }
    }
    if (f.associated && f.bits == 8) unpremultiply_rgba8(pixels, std::size_t{width} * height);
    return std::move(*out);
}

// Unmapped, libtiff reads strips and tiles into buffers of its own; mapped, in place.
Result<TIFF*> open_memory(Memory& mem, bool mapped) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return err("TIFF decoder could not be created");
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &mem);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kDecodeMemoryLimit));
    mem.pos = 0;
    mem.message.clear();
    TIFF* tif = TIFFClientOpenExt("memory", mapped ? "r" : "rm", &mem, on_read, on_write, on_seek, on_close, on_size,
                                  on_map, on_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return err(mem.message.empty() ? std::string("TIFF file could not be opened") : mem.message);
    return tif;
}

std::vector<std::uint8_t> icc_profile(TIFF* tif) {
    std::uint32_t len = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &len, &data) != 1 || !data) return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + len);
}

}  // namespace

Result<RasterImage> decode_tiff(Bytes bytes) {
    Memory mem;
    mem.bytes = bytes;
    auto opened = open_memory(mem, false);
    if (!opened) return err(opened.error());
    TIFF* tif = *opened;
    struct Closer {
        TIFF* t;
        ~Closer() {
            if (t) TIFFClose(t);
        }
    } closer{tif};
    auto failed = [&](const char* fallback) {
        return err(mem.message.empty() ? std::string(fallback) : mem.message);
    };

    QV_TRY(check_tiff_data_present(tif, bytes.size()));
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    std::uint16_t alpha = declare_alpha_associated(tif);
    if (auto floats = float_layout(tif, alpha)) {
        auto image = read_float_tiff(tif, *floats, mem.message);
        if (!image) return err(image.error());
        RasterImage r;
        if (orientation >= 1 && orientation <= 8) r.orientation = orientation;
        r.image = std::move(*image);
        return r;
    }
    if (auto stored = stored_layout(tif, alpha)) {
        auto image = read_as_stored(tif, *stored, mem);
        if (!image) return err(image.error());
        RasterImage r;
        // Rows as stored; the orientation step turns them.
        if (orientation >= 1 && orientation <= 8) r.orientation = orientation;
        r.image = std::move(*image);
        r.colour.icc = icc_profile(tif);
        return r;
    }
    // The RGBA interface reads the first of uncompressed tiles unmapped into a buffer that
    // libtiff rounds up to 1 KiB, and then refuses it as having the wrong byte count unless
    // its size is a multiple of that. Only such files are read mapped: mapped, libtiff words
    // its reports on damaged files differently.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
        TIFFClose(tif);
        closer.t = nullptr;
        opened = open_memory(mem, true);
        if (!opened) return err(opened.error());
        closer.t = tif = *opened;
        alpha = declare_alpha_associated(tif);
    }
    char emsg[1024] = {0};
    if (!TIFFRGBAImageOK(tif, emsg)) return err(emsg[0] ? emsg : "TIFF image is not supported");
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) return err(emsg[0] ? emsg : "TIFF image is not supported");
    struct Ender {
        TIFFRGBAImage* i;
        ~Ender() { TIFFRGBAImageEnd(i); }
    } ender{&img};
    RasterImage r;
    if (orientation >= 1 && orientation <= 8) {
        // Rows as stored; the orientation step turns them.
        img.req_orientation = orientation;
        r.orientation = orientation;
    } else {
        img.req_orientation = ORIENTATION_TOPLEFT;
    }
    auto out = allocate_image(img.width, img.height, Layout::RGBA8);
    if (!out) return err(out.error());
    // Packed as A<<24 | B<<16 | G<<8 | R, which is R, G, B, A in memory on this host.
    if (!TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(out->data.data()), img.width, img.height))
        return failed("TIFF image could not be decoded");
    if (alpha == EXTRASAMPLE_ASSOCALPHA) unpremultiply_rgba8(out->data.data(), std::size_t{img.width} * img.height);
    r.image = std::move(*out);
    r.colour.icc = icc_profile(tif);
    return r;
}

}  // namespace quorvex::engine
