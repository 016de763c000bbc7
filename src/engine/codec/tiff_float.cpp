/*
 * Turns float TIFF samples into 16-bit integer pixels in two stages. float_layout reads the
 * directory's tags and either describes the sample arrangement or answers nothing, which leaves
 * the directory to another reader. read_float_tiff takes that description, gathers the tiles or
 * strips into one interleaved float buffer, and then converts it pixel by pixel. The conversion
 * waits for the full buffer because, with separate planes, alpha is read after the colours it may
 * have to divide.
 */
#include "engine/codec/tiff_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvex::engine {

namespace {

// Rebuilds the value as an integer mantissa times a power of two: 0x3800 has exponent 14 and
// mantissa 0, so 1024 * 2^-11 = 0.5. Exponent 0 has no implied leading bit, which also covers
// zero.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v;
    if (exponent == 0) v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31) v = mantissa ? NAN : INFINITY;
    else v = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
    return sign ? -v : v;
}

// 0..1 to 0..65535, rounded; NaN and anything below 0 give 0.
std::uint16_t to16(float v) {
    // Written as a negation because NaN fails every ordered comparison; `v <= 0` would let it
    // reach lround.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

}  // namespace

std::optional<FloatTiff> float_layout(TIFF* tif, std::uint16_t declared_alpha) {
    std::uint16_t photometric = 0, samples = 1, bits = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (format != SAMPLEFORMAT_IEEEFP || (bits != 16 && bits != 32)) return std::nullopt;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (!grey && photometric != PHOTOMETRIC_RGB) return std::nullopt;
    const int colours = grey ? 1 : 3;
    // One sample beyond the colours counts as alpha whatever kind the file declares; the kind
    // decides only whether colour is divided by it. RGB with five samples is turned down.
    if (samples != colours && samples != colours + 1) return std::nullopt;
    return FloatTiff{bits, colours, samples == colours + 1, planar == PLANARCONFIG_SEPARATE,
                     photometric == PHOTOMETRIC_MINISWHITE, declared_alpha == EXTRASAMPLE_ASSOCALPHA};
}

Result<PixelImage> read_float_tiff(TIFF* tif, const FloatTiff& f, const std::string& libtiff_message) {
    // Reads the message when called, since libtiff's handler fills it during the failing read.
    auto failed = [&] {
        return err(libtiff_message.empty() ? std::string("TIFF image could not be decoded") : libtiff_message);
    };
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const int channels_out = f.colours + (f.alpha ? 1 : 0);
    const Layout layout = f.colours == 1 ? (f.alpha ? Layout::LA16 : Layout::L16)
                                         : (f.alpha ? Layout::RGBA16 : Layout::RGB16);
    // Samples as floats first: associated colour is divided by its alpha before rounding.
    QV_TRY(check_decode_size(width, height, f.alpha ? Layout::RGBA32F : Layout::RGB32F));
    std::vector<float> samples(std::size_t{width} * height * channels_out);
    // Interleaved RGBA is one plane with a step of 4; separate RGBA is four planes with a step of
    // 1.
    const int planes = f.separate ? channels_out : 1;
    const std::size_t in_step = f.separate ? 1 : channels_out;  // samples per pixel in one plane
    const std::size_t sample_bytes = f.bits / 8;
    // Copies `n` pixels of one decoded row to column `x0` of image row `y`. With separate planes
    // each call fills one channel and leaves the others, so a pixel is complete only after the
    // last plane.
    auto take = [&](const std::uint8_t* src, std::uint32_t x0, std::uint32_t y, std::uint32_t n, int plane) {
        float* dst = samples.data() + (std::size_t{y} * width + x0) * channels_out;
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::size_t c = 0; c < in_step; ++c) {
                const std::uint8_t* p = src + (x * in_step + c) * sample_bytes;
                float v;
                if (f.bits == 32) {
                    std::memcpy(&v, p, 4);
                } else {
                    std::uint16_t h;
                    std::memcpy(&h, p, 2);
                    v = half_to_float(h);
                }
                dst[x * channels_out + (f.separate ? plane : static_cast<int>(c))] = v;
            }
    };
    const std::size_t pixel_bytes = in_step * sample_bytes;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const std::uint64_t tile_bytes = TIFFTileSize64(tif);
        // `take` does no bounds checks, so the tile buffer must be large enough for the rows it
        // reads.
        if (tw == 0 || th == 0 || tile_bytes == 0 || std::uint64_t{tw} * pixel_bytes * th > tile_bytes) return failed();
        if (tile_bytes > kDecodeMemoryLimit) return err(kDecodeMemoryLimitText);
        std::vector<std::uint8_t> tile(tile_bytes);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < height; ty += th)
                for (std::uint32_t tx = 0; tx < width; tx += tw) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) return failed();
                    // Tiles at the right and bottom edges may extend past the image: with width
                    // 100 and tiles 64 wide, the second gives 36 columns.
                    const std::uint32_t cols = std::min(tw, width - tx), rows = std::min(th, height - ty);
                    for (std::uint32_t y = 0; y < rows; ++y) take(tile.data() + y * tw * pixel_bytes, tx, ty + y, cols, plane);
                }
    } else {
        const std::uint64_t scanline = TIFFScanlineSize64(tif), strip_bytes = TIFFStripSize64(tif);
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // The tag defaults to a huge value meaning a single strip, so it is held to the height. A
        // zero would keep the strip loop from advancing and is refused below.
        rows_per_strip = std::min(rows_per_strip, height);
        if (scanline < width * pixel_bytes || rows_per_strip == 0 || scanline * rows_per_strip > strip_bytes)
            return failed();
        if (strip_bytes > kDecodeMemoryLimit) return err(kDecodeMemoryLimitText);
        std::vector<std::uint8_t> strip(strip_bytes);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t top = 0; top < height; top += rows_per_strip) {
                const std::uint32_t rows = std::min(rows_per_strip, height - top);
                const std::uint32_t index = TIFFComputeStrip(tif, top, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(rows * scanline)) < 0)
                    return failed();
                for (std::uint32_t y = 0; y < rows; ++y) take(strip.data() + y * scanline, 0, top + y, width, plane);
            }
    }

    auto out = allocate_image(width, height, layout);
    if (!out) return err(out.error());
    std::uint16_t* dst = reinterpret_cast<std::uint16_t*>(out->data.data());
    const std::size_t n = std::size_t{width} * height;
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = samples.data() + i * channels_out;
        const float a = f.alpha ? s[f.colours] : 1.0f;
        for (int c = 0; c < f.colours; ++c) {
            float v = s[c];
            if (f.white) v = 1.0f - v;
            // Dividing before rounding keeps precision: colour 0.2 with alpha 0.4 gives 0.5,
            // stored as 32768. Zero, negative or NaN alpha gives black; without an alpha sample
            // `a` is 1 and the division changes nothing.
            if (f.associated) v = a > 0.0f ? v / a : 0.0f;
            dst[i * channels_out + c] = to16(v);
        }
        if (f.alpha) dst[i * channels_out + f.colours] = to16(a);
    }
    return std::move(*out);
}

}  // namespace quorvex::engine
