// Formats the engine used to refuse, each compared sample for sample with a decode that is
// not ours: ImageMagick's, or the pixels the test itself stored where ImageMagick cannot
// read the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include <tiffio.h>

#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;

// Appends the low 16 bits, low byte first, and drops anything above them. GIF, BMP, TGA and the
// "II" TIFF built below are all little-endian, so they share these two writers.
void put16(ByteVec& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32(ByteVec& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

// Every sample as 16 bits in R, G, B, A order: grey repeated, missing alpha opaque.
std::vector<std::uint16_t> rgba16(const PixelImage& img) {
    // The channel count alone decides the mapping: 1 or 2 channels mean grey, and an even count
    // means that the last channel is alpha.
    const int ch = channels(img.layout), w = bytes_per_sample(img.layout);
    std::vector<std::uint16_t> out;
    const std::size_t n = std::size_t{img.width} * img.height;
    out.reserve(n * 4);
    // An 8-bit sample is multiplied by 257 so that the full ranges line up: 0 stays 0, 128 becomes
    // 32896 and 255 becomes 65535. 16-bit samples are copied out with memcpy because the pixel
    // buffer is a byte array, and they are read in the host's byte order.
    auto at = [&](std::size_t i, int c) -> std::uint16_t {
        const std::uint8_t* p = img.data.data() + (i * ch + c) * w;
        if (w == 1) return static_cast<std::uint16_t>(*p * 257);
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) out.push_back(at(i, ch <= 2 ? 0 : c));
        out.push_back(ch == 2 || ch == 4 ? at(i, ch - 1) : 65535);
    }
    return out;
}

// ImageMagick's reading of the file, RGBA with 8 or 16 bits a sample.
std::vector<std::uint16_t> magick_rgba(const std::string& path, int depth) {
    // A failed command only records a failure here. The caller then gets whatever was output, and
    // its comparison of sizes stops the case before any sample is indexed.
    std::string raw;
    EXPECT_TRUE(testing::run("/usr/bin/convert " + testing::shell_quote(path) + " -auto-orient -depth " + std::to_string(depth) +
                                 " rgba:- 2>/dev/null",
                             raw))
        << path;
    std::vector<std::uint16_t> out;
    if (depth == 8) {
        for (unsigned char c : raw) out.push_back(static_cast<std::uint16_t>(c * 257));
    } else {
        // 16-bit samples are taken high byte first. The casts to unsigned char matter: a plain
        // char of 0x80 or more could be negative and would spread its sign bits over the result.
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            out.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(raw[i]) << 8 |
                                                     static_cast<unsigned char>(raw[i + 1])));
    }
    return out;
}

// Widens by 257, as rgba16 does, so that 8-bit expectations and decoded samples can be compared
// for equality.
std::vector<std::uint16_t> from_rgba8(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint16_t> out;
    for (auto c : rgba) out.push_back(static_cast<std::uint16_t>(c * 257));
    return out;
}

// --- fixtures ---------------------------------------------------------------------------

// An ImageMagick TGA of the built-in rose; `check` is the image type byte it must carry.
ByteVec magick_tga(const testing::TempDir& dir, const std::string& name, const std::string& options) {
    // The "!" forces exactly 24 x 16 whatever the source's proportions. The options stand before
    // the output path, so they govern how that file is written, and the path's extension selects
    // the TGA writer.
    const std::string path = dir.path(name);
    EXPECT_TRUE(testing::run("/usr/bin/convert rose: -resize 24x16! " + options + " " + testing::shell_quote(path)));
    return testing::read_file(path);
}

// A GIF whose LZW stream, once its table holds 4096 codes, goes on without a clear code.
ByteVec deferred_clear_gif(std::uint16_t w, std::uint16_t h, int palette_bits, int code_size, unsigned seed,
                           bool interlaced = false) {
    // A fixed seed gives the same file on every run, since the sequence of mt19937 is set by the
    // standard. The remainder below keeps each index inside the palette.
    std::mt19937 rng(seed);
    const int colours = 1 << palette_bits;
    ByteVec pixels(std::size_t{w} * h);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() % colours);
    ByteVec stored;  // in the order the lines are stored
    if (interlaced) {
        // GIF interlacing stores rows 0, 8, 16... first, then 4, 12..., then 2, 6, 10..., then the
        // odd rows. Only the order of the rows changes; the LZW coder below sees one run of
        // indices either way.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < h; y += kStep[pass])
                stored.insert(stored.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
    } else {
        stored = pixels;
    }
    // LZW with codes written least significant bit first.
    const int clear = 1 << code_size;
    // Maps a code and the index that follows it to the code for the longer string.
    std::map<std::pair<int, int>, int> table;
    // The codes clear and clear + 1 are reserved for "clear" and "end", so new strings start at
    // clear + 2. With code_size 4, clear is 16, end is 17, the first new code is 18 and codes
    // start 5 bits wide. With code_size 11 they are 12 bits wide from the start.
    int next = clear + 2, width = code_size + 1;
    std::uint32_t acc = 0;
    int bits = 0;
    ByteVec data;
    // New codes go in above the bits still waiting, and whole bytes leave from the bottom. At most
    // 7 bits wait between calls and a code has at most 12, so the 32-bit accumulator can't
    // overflow.
    auto emit = [&](int code) {
        acc |= std::uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    emit(clear);
    int w_code = stored[0];
    for (std::size_t i = 1; i < stored.size(); ++i) {
        const auto key = std::make_pair(w_code, int(stored[i]));
        // While the string is already in the table it just grows by one index; nothing is written
        // until a string is met that has no code.
        if (auto it = table.find(key); it != table.end()) {
            w_code = it->second;
            continue;
        }
        emit(w_code);
        // Once 4096 codes exist, the table is frozen: strings are still matched against it, the
        // width stays at 12 and no clear code is sent. Before that, the width grows as soon as a
        // code that needs it exists. At 5 bits, assigning code 32 makes next 33, which is above
        // 32, so the following code is written in 6 bits.
        if (next < 4096) {
            table[key] = next++;
            if (next > (1 << width) && width < 12) ++width;
        }
        w_code = stored[i];
    }
    // The pending string has not been written yet when the loop ends. After it come the end code
    // and the last partial byte, whose unused high bits are zero.
    emit(w_code);
    emit(clear + 1);
    if (bits > 0) data.push_back(std::uint8_t(acc));

    ByteVec g = {'G', 'I', 'F', '8', '9', 'a'};
    put16(g, w);
    put16(g, h);
    // 0x80 announces a global palette, and the low three bits hold its size as bits less one: 4
    // bits give 0x83 for 16 colours.
    g.insert(g.end(), {std::uint8_t(0x80 | (palette_bits - 1)), 0, 0});
    // The products wrap at 256. As 37 is odd, i * 37 gives a different red for each of up to 256
    // entries, so a wrongly decoded index always shows as a wrong colour.
    for (int i = 0; i < colours; ++i) g.insert(g.end(), {std::uint8_t(i * 37), std::uint8_t(255 - i * 11), std::uint8_t(i * 91)});
    g.push_back(0x2c);
    put16(g, 0);
    put16(g, 0);
    put16(g, w);
    put16(g, h);
    g.push_back(interlaced ? 0x40 : 0);
    g.push_back(std::uint8_t(code_size));
    // Image data travels in sub-blocks of at most 255 bytes, each led by its length. The zero
    // appended after the loop ends the chain, and ';' ends the file.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        g.push_back(std::uint8_t(n));
        g.insert(g.end(), data.begin() + i, data.begin() + i + n);
    }
    g.insert(g.end(), {0, ';'});
    return g;
}

std::uint16_t half_of(float v) {
    // Values here are normal numbers well inside the half range, or zero.
    if (v == 0.0f) return 0;
    // Rebiases the exponent from 127 to 15, hence the 112, and rounds the 23-bit mantissa to 10
    // bits. The mantissa is added, not or-ed, so that a round-up past 10 bits carries into the
    // exponent. 1.0 has exponent 127 and mantissa 0, giving 15 << 10 = 0x3c00; -0.25 gives 0xb400.
    std::uint32_t f;
    std::memcpy(&f, &v, 4);
    const std::uint32_t sign = f >> 31, exponent = (f >> 23) & 255, mantissa = f & 0x7fffff;
    return static_cast<std::uint16_t>((sign << 15 | (exponent - 112) << 10) + ((mantissa + 0x1000) >> 13));
}

// The defaults describe 32-bit RGB in interleaved strips, so a case names only what it changes:
// {.bits = 16, .tiled = true} is still RGB.
struct FloatTiff {
    int bits = 32;
    int samples = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool planar = false;
    bool tiled = false;
    bool predictor = false;  // floating-point predictor, Deflate
};

// Inverse of half_of for finite values. A zero exponent means a subnormal, mantissa x 2^-24;
// otherwise the hidden bit 1024 is added, so 0x3c00 gives 1024 x 2^-10 = 1. Exponent 31 has no
// branch of its own, so infinities and NaNs must not be passed in.
float half_value(std::uint16_t h) {
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    const float v = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa + 1024), exponent - 25);
    return h >> 15 ? -v : v;
}

// Float samples through libtiff; `outside` puts values below 0 and above 1 among them.
// `stored`, when given, gets the samples as written, held to 0..1, in 16 bits, RGBA.
ByteVec float_tiff(const testing::TempDir& dir, const std::string& name, const FloatTiff& how, bool outside = false,
                   std::vector<std::uint16_t>* stored = nullptr) {
    // Neither side is a multiple of the block sizes used below: 19 columns need a second, mostly
    // empty tile, and 11 rows leave a last strip of 3.
    const std::uint32_t w = 19, h = 11;
    const std::string path = dir.path(name);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, how.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, how.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, how.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, how.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The extra sample has to be declared as unassociated alpha; the photometric tag accounts only
    // for the grey or RGB samples.
    if (how.samples == 2 || how.samples == 4) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // The compression is set first because the predictor tag belongs to the codec: libtiff knows
    // it only once a codec that has it is selected.
    if (how.predictor) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    }
    // A sample depends only on its position and channel, so the same function serves to write the
    // file and to work out what should be read back. Pixel (1, 0) in channel 0 has k = 13 and is
    // stored as 13/255. With `outside`, k % 3 picks -0.25, 3.5 or 0.5. The test of held samples
    // repeats this formula for channel 0, so the two must change together.
    auto value = [&](std::uint32_t x, std::uint32_t y, int c) {
        const unsigned k = (x * 13 + y * 29 + c * 71) % 256;
        if (outside) return k % 3 == 0 ? -0.25f : k % 3 == 1 ? 3.5f : 0.5f;
        return static_cast<float>(k) / 255.0f;
    };
    // With separate planes, each pass writes one sample a pixel and the plane number stands in for
    // the channel; interleaved data takes a single pass with all samples.
    const int planes = how.planar ? how.samples : 1, per = how.planar ? 1 : how.samples;
    auto fill = [&](std::uint8_t* dst, std::uint32_t x0, std::uint32_t y, std::uint32_t n, int plane) {
        for (std::uint32_t x = 0; x < n; ++x)
            for (int c = 0; c < per; ++c) {
                const float v = value(x0 + x, y, how.planar ? plane : c);
                if (how.bits == 32) std::memcpy(dst + (x * per + c) * 4, &v, 4);
                else {
                    const std::uint16_t hv = half_of(v);
                    std::memcpy(dst + (x * per + c) * 2, &hv, 2);
                }
            }
    };
    // The tile size is asked for only after the dimensions, sample layout and tile tags are set,
    // since libtiff computes it from them.
    if (how.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(TIFFTileSize(t));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < h; ty += 16)
                for (std::uint32_t tx = 0; tx < w; tx += 16) {
                    // Clearing keeps the samples of one tile out of the padding of the next. The
                    // tile at tx = 16 has only 3 real columns, yet its rows still lie 16 pixels
                    // apart in the buffer.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = 0; y < 16 && ty + y < h; ++y)
                        fill(tile.data() + y * 16 * per * (how.bits / 8), tx, ty + y, std::min<std::uint32_t>(16, w - tx), plane);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane));
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<std::uint8_t> row(TIFFScanlineSize(t));
        // Rows go out in order within each plane, and the whole row buffer is refilled before each
        // write, so nothing that encoding does to the buffer carries over.
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < h; ++y) {
                fill(row.data(), 0, y, w, plane);
                TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane));
            }
    }
    // Closing writes out the remaining data and the directory, so it must come before the file is
    // read back.
    TIFFClose(t);
    if (stored) {
        // For half floats the value first goes through half_of and half_value, so that the
        // expectation includes the precision lost in the file. It is then clamped and rounded to
        // the nearest of 65535 steps: 0.5 gives 32767.5, which lround takes to 32768.
        auto as_written = [&](float v) {
            v = how.bits == 16 ? half_value(half_of(v)) : v;
            return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
        };
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const int colours = how.samples >= 3 ? 3 : 1;
                for (int c = 0; c < 3; ++c) stored->push_back(as_written(value(x, y, colours == 3 ? c : 0)));
                // An even sample count means that the last sample is alpha: channel 1 for grey, 3
                // for RGB.
                stored->push_back(how.samples % 2 == 0 ? as_written(value(x, y, how.samples - 1)) : 65535);
            }
    }
    return testing::read_file(path);
}

// A built file paired with the pixels it should decode to; the 16-bit TGA uses it too.
struct Bmp {
    ByteVec file;
    std::vector<std::uint8_t> rgba;  // the pixels stored, top row first
};

// Assembles the file header, an info header of `header` bytes, the palette and the pixel data,
// which the caller has already padded or compressed. `header` must be at least 40, since the
// resize below would otherwise cut fields off.
ByteVec bmp_file(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression, std::uint32_t header,
                 const ByteVec& palette, const ByteVec& data, std::uint32_t alpha_mask = 0) {
    ByteVec info;
    put32(info, header);
    put32(info, static_cast<std::uint32_t>(w));
    put32(info, static_cast<std::uint32_t>(h));
    put16(info, 1);
    put16(info, static_cast<unsigned>(bpp));
    put32(info, compression);
    put32(info, static_cast<std::uint32_t>(data.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, header == 64 ? 0 : static_cast<std::uint32_t>(palette.size() / 4));
    put32(info, 0);
    // The masks for red, green, blue and alpha follow directly on the 40 bytes already written, as
    // the version 4 and 5 headers lay them out. The resize then fills the rest of the header with
    // zeros.
    if (header >= 108) {
        for (std::uint32_t m : {0xff0000u, 0xff00u, 0xffu, alpha_mask}) put32(info, m);
    }
    info.resize(header, 0);
    ByteVec f = {'B', 'M'};
    // The pixels start after the 14-byte file header, the info header and the palette: 14 + 40 +
    // 16 = 70 for the two-bit image.
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    put32(f, static_cast<std::uint32_t>(offset + data.size()));
    put32(f, 0);
    put32(f, offset);
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), palette.begin(), palette.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// 13 x 3, two bits an index, rows padded to four bytes, stored bottom-up.
Bmp two_bit_bmp() {
    const std::uint8_t colours[4][3] = {{250, 10, 10}, {10, 240, 20}, {30, 40, 230}, {200, 200, 90}};
    ByteVec palette;
    // Palette entries are stored blue, green, red and a zero byte.
    for (auto& c : colours) palette.insert(palette.end(), {c[2], c[1], c[0], 0});
    const int w = 13, h = 3;
    auto index = [](int x, int y) { return (x * 3 + y) % 4; };
    ByteVec data;
    for (int row = 0; row < h; ++row) {
        const int y = h - 1 - row;
        ByteVec line(4, 0);
        // The leftmost pixel sits in the top bits of its byte. For x = 5, y = 0 the index is 15 %
        // 4 = 3, which goes into byte 1 shifted by 4, as 0x30.
        for (int x = 0; x < w; ++x) line[x / 4] |= std::uint8_t(index(x, y) << (6 - 2 * (x % 4)));
        data.insert(data.end(), line.begin(), line.end());
    }
    Bmp b{bmp_file(w, h, 2, 0, 40, palette, data), {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.rgba.insert(b.rgba.end(), {colours[index(x, y)][0], colours[index(x, y)][1], colours[index(x, y)][2], 255});
    return b;
}

// OS/2 2.x header with 24-bit run-length data: runs, an absolute run of odd length with its
// padding, a line end, a skip (left black) and the end of the bitmap.
Bmp rle24_bmp() {
    const int w = 5, h = 3;
    // A non-zero count is followed by one blue, green, red triple to repeat. After a zero, 0 ends
    // the line, 1 ends the bitmap, 2 skips by the next two bytes, and 3 or more counts stored
    // pixels. Three stored pixels take 9 bytes, so one zero pads them to an even length before the
    // line end.
    const ByteVec data = {
        5, 10, 20, 30, 0, 0,                                  // bottom row: five of (30, 20, 10)
        2, 1, 2, 3, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0,  // middle: two, three stored, padded
        0, 2, 3, 0, 2, 90, 80, 70, 0, 1,                          // top: skip three, two of (70, 80, 90), end
    };
    Bmp b{bmp_file(w, h, 24, 4, 64, {}, data), {}};
    const std::vector<std::array<std::uint8_t, 3>> top = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {70, 80, 90}, {70, 80, 90}};
    const std::vector<std::array<std::uint8_t, 3>> middle = {{3, 2, 1}, {3, 2, 1}, {6, 5, 4}, {9, 8, 7}, {12, 11, 10}};
    for (const auto* row : {&top, &middle}) {
        for (const auto& p : *row) b.rgba.insert(b.rgba.end(), {p[0], p[1], p[2], 255});
    }
    for (int x = 0; x < w; ++x) b.rgba.insert(b.rgba.end(), {30, 20, 10, 255});
    return b;
}

// A V5 header, BI_RGB, 32 bits, with an alpha mask: the fourth byte is alpha.
Bmp v5_alpha_bmp(bool empty_alpha) {
    // The first two pixels form the bottom row because the height is positive, which is why the
    // expectation lists 2, 3, 0, 1. A single alpha of 0 must stay transparent, but when the alpha
    // byte is 0 in all pixels the image is expected to be opaque.
    const std::uint8_t px[4][4] = {{255, 0, 0, 128}, {0, 255, 0, 64}, {0, 0, 255, 0}, {10, 20, 30, 255}};
    ByteVec data;
    for (auto& p : px) data.insert(data.end(), {p[2], p[1], p[0], std::uint8_t(empty_alpha ? 0 : p[3])});
    Bmp b{bmp_file(2, 2, 32, 0, 124, {}, data, 0xff000000u), {}};
    for (int i : {2, 3, 0, 1}) b.rgba.insert(b.rgba.end(), {px[i][0], px[i][1], px[i][2], std::uint8_t(empty_alpha ? 255 : px[i][3])});
    return b;
}

// A 16-bit TGA stored from the top right, with the attribute bit as alpha: 4 x 2.
Bmp top_right_tga() {
    ByteVec f(18, 0);
    f[2] = 2;
    f[12] = 4;
    f[14] = 2;
    f[16] = 16;
    // The descriptor's 0x20 puts the first row at the top, 0x10 runs rows from right to left, and
    // the low bits count one attribute bit.
    f[17] = 0x20 | 0x10 | 1;
    Bmp b{f, std::vector<std::uint8_t>(4 * 2 * 4)};
    for (int i = 0; i < 8; ++i) {
        // Each 5-bit channel follows its own sequence, so swapped channels or mirrored pixels show
        // up. Pixel i = 1 has r = 4, g = 28, bl = 7 and a = 1, is stored as 0x9387 and belongs at
        // x = 2; its red widens to (4 * 255 + 15) / 31 = 33.
        const unsigned r = (i * 4) & 31, g = (31 - i * 3) & 31, bl = (i * 7) & 31, a = i % 3 != 0;
        put16(b.file, a << 15 | r << 10 | g << 5 | bl);
        const int y = i / 4, x = 3 - i % 4;
        std::uint8_t* d = b.rgba.data() + (y * 4 + x) * 4;
        d[0] = std::uint8_t((r * 255 + 15) / 31);
        d[1] = std::uint8_t((g * 255 + 15) / 31);
        d[2] = std::uint8_t((bl * 255 + 15) / 31);
        d[3] = a ? 255 : 0;
    }
    return b;
}

// --- the table ----------------------------------------------------------------------------

TEST(IndependentDecode, EveryFixtureMatchesAnotherReader) {
    // Each case is written under its own name, decoded with the hint taken from that name, and
    // compared with its reference in 16-bit RGBA.
    testing::TempDir dir;
    struct Case {
        std::string name;  // the file's name: its extension is the hint TGA needs
        ByteVec bytes;
        std::function<std::vector<std::uint16_t>(const std::string&)> reference;
    };
    auto magick = [](int depth) { return [depth](const std::string& path) { return magick_rgba(path, depth); }; };
    auto stored = [](std::vector<std::uint8_t> rgba) {
        return [rgba](const std::string&) { return from_rgba8(rgba); };
    };
    const Bmp two_bit = two_bit_bmp(), rle24 = rle24_bmp(), v5 = v5_alpha_bmp(false), v5_empty = v5_alpha_bmp(true),
              tga16 = top_right_tga();
    // float_tiff fills these while it writes the files, so the files are made before the table:
    // `samples` copies the vector at the moment it is called.
    std::vector<std::uint16_t> half_grey, half_rgb, planar_grey;
    // ImageMagick 6 misreads half floats and separate planes of float grey: these are
    // checked against the samples the test wrote.
    const ByteVec half_grey_file = float_tiff(dir, "f3.tif", {.bits = 16, .samples = 1}, false, &half_grey);
    const ByteVec half_rgb_file = float_tiff(dir, "f6.tif", {.bits = 16, .tiled = true}, false, &half_rgb);
    const ByteVec planar_grey_file = float_tiff(dir, "f4.tif", {.samples = 2, .planar = true}, false, &planar_grey);
    auto samples = [](std::vector<std::uint16_t> v) { return [v](const std::string&) { return v; }; };
    // The checks after the table address its first four entries by index, so these must keep their
    // places. The mixed case of ".TGA" is deliberate input for the extension hint.
    std::vector<Case> cases = {
        {"true-colour.tga", magick_tga(dir, "m1.tga", "-compress none"), magick(8)},
        {"run-length-alpha.TGA", magick_tga(dir, "m2.tga", "-alpha set -channel A -fx 'i/w' +channel -compress RLE"), magick(8)},
        {"grey.tga", magick_tga(dir, "m3.tga", "-colorspace gray -type grayscale -compress none"), magick(8)},
        {"colour-mapped.tga", magick_tga(dir, "m4.tga", "-type palette -compress none"), magick(8)},
        {"top-right-16.tga", tga16.file, stored(tga16.rgba)},
        {"code-limit.gif", deferred_clear_gif(128, 96, 4, 4, 3), magick(8)},
        {"code-limit-256.gif", deferred_clear_gif(120, 90, 8, 8, 5, true), magick(8)},
        {"code-size-11.gif", deferred_clear_gif(40, 30, 4, 11, 7), magick(8)},
        {"rgb-float.tif", float_tiff(dir, "f1.tif", {}), magick(16)},
        {"rgba-float-tiled.tif", float_tiff(dir, "f2.tif", {.samples = 4, .tiled = true}), magick(16)},
        {"grey-half.tif", half_grey_file, samples(half_grey)},
        {"grey-alpha-planar.tif", planar_grey_file, samples(planar_grey)},
        {"rgb-half-tiled.tif", half_rgb_file, samples(half_rgb)},
        {"rgb-float-predictor.tif", float_tiff(dir, "f5.tif", {.predictor = true}), magick(16)},
        {"two-bit.bmp", two_bit.file, stored(two_bit.rgba)},
        {"rle24.bmp", rle24.file, stored(rle24.rgba)},
        {"v5-alpha.bmp", v5.file, stored(v5.rgba)},
        {"v5-empty-alpha.bmp", v5_empty.file, stored(v5_empty.rgba)},
    };
    // The ImageMagick fixtures are of the kind they are meant to be.
    EXPECT_EQ(cases[0].bytes.at(2), 2);
    // Byte 2 of a TGA is its image type: 2 true-colour, 10 run-length true-colour, 3 grey, 1
    // colour-mapped. Byte 16 is the pixel depth, and 32 shows that alpha was really written.
    EXPECT_EQ(cases[1].bytes.at(2), 10);
    EXPECT_EQ(cases[1].bytes.at(16), 32);
    EXPECT_EQ(cases[2].bytes.at(2), 3);
    EXPECT_EQ(cases[3].bytes.at(2), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 16384u);
        const std::string path = dir.path(c.name);
        testing::write_file(path, c.bytes);
        const auto ext = path_extension(path).value_or("");
        auto image = decode_image_bytes(c.bytes, ext);
        ASSERT_TRUE(image.ok()) << image.error();
        // The dimensions read without a full decode must agree with those of the decoded image.
        auto size = image_dimensions(c.bytes, ext);
        ASSERT_TRUE(size.ok()) << size.error();
        EXPECT_EQ(*size, (Dimensions{image->width, image->height}));
        const auto expected = c.reference(path);
        const auto ours = rgba16(*image);
        // Equal sizes are required before the loop, which indexes both vectors by the same i.
        ASSERT_EQ(ours.size(), expected.size());
        std::size_t first_difference = ours.size();
        for (std::size_t i = 0; i < ours.size() && first_difference == ours.size(); ++i)
            if (ours[i] != expected[i]) first_difference = i;
        // The size of the vector stands for "no difference". The message indexes with that value,
        // but gtest evaluates the streamed operands only when the check fails, and then the index
        // is a real one.
        EXPECT_EQ(first_difference, ours.size())
            << "sample " << first_difference << ": " << ours[first_difference] << " against "
            << expected[first_difference];
    }
}

// All three stored values are exact in both float widths, so one expectation serves both: at (0,
// 0) k = 0 stores -0.25 and reads 0; at (1, 0) k = 13 stores 3.5 and reads 65535; at (2, 0) k = 26
// stores 0.5 and reads 32768.
TEST(IndependentDecode, FloatSamplesOutsideZeroToOneAreHeld) {
    testing::TempDir dir;
    for (int bits : {16, 32}) {
        const ByteVec tiff = float_tiff(dir, "o.tif", {.bits = bits, .samples = 1}, true);
        auto image = decode_image_bytes(tiff);
        ASSERT_TRUE(image.ok()) << image.error();
        ASSERT_EQ(image->layout, Layout::L16);
        for (std::uint32_t y = 0; y < image->height; ++y)
            for (std::uint32_t x = 0; x < image->width; ++x) {
                const unsigned k = (x * 13 + y * 29) % 256;
                std::uint16_t v;
                std::memcpy(&v, image->data.data() + (std::size_t{y} * image->width + x) * 2, 2);
                EXPECT_EQ(v, k % 3 == 0 ? 0 : k % 3 == 1 ? 65535 : 32768) << bits << " bits at " << x << "," << y;
            }
    }
}

TEST(IndependentDecode, TgaIsReadOnlyByItsName) {
    testing::TempDir dir;
    const ByteVec tga = magick_tga(dir, "m.tga", "-compress none");
    // TGA has no signature at its start, so without a fitting extension the bytes count as
    // unknown. The hint is matched without regard to case.
    EXPECT_EQ(decode_image_bytes(tga).error(), kUnknownFormatText);
    EXPECT_EQ(image_dimensions(tga, "png").error(), kUnknownFormatText);
    EXPECT_TRUE(decode_image_bytes(tga, "Tga").ok());
    // A signature wins over the name.
    const ByteVec png = testing::make_png(testing::make_image(3, 2, Layout::RGB8, [](auto, auto) {
        return std::vector<std::uint32_t>{1, 2, 3};
    }));
    auto as_tga = decode_image_bytes(png, "tga");
    ASSERT_TRUE(as_tga.ok()) << as_tga.error();
    EXPECT_EQ(as_tga->layout, Layout::RGB8);
}

TEST(IndependentDecode, TinyFilesThatDeclareHugeImagesAreRefusedAsTruncated) {
    // Each 0xfd is a run of 62 pixels, so the eight of them cover 496 of about 67 million. The
    // proper end marker follows, so only the pixel count can show that data is missing.
    ByteVec qoi = {'q', 'o', 'i', 'f', 0, 0, 0x20, 0, 0, 0, 0x20, 0, 4, 0};  // 8192 x 8192
    qoi.insert(qoi.end(), {0xfd, 0xfd, 0xfd, 0xfd, 0xfd, 0xfd, 0xfd, 0xfd});
    qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    ByteVec rle(150 * 2, 0);
    // Each group of four bytes is a skip of 255 right and 255 up, so the 300 bytes move the
    // position without storing one pixel.
    for (std::size_t i = 0; i < rle.size(); i += 4) rle[i] = 0, rle[i + 1] = 2, rle[i + 2] = 255, rle[i + 3] = 255;
    const ByteVec bmp = bmp_file(2554, 18803, 8, 1, 40, ByteVec(16, 0), rle);
    ByteVec tga(18, 0);
    tga[2] = 10;
    // Both sides become 65535. The 200 bytes of 0xff form 40 packets of a count byte and a 4-byte
    // pixel, each a run of 128, so they yield just 5120 pixels.
    tga[12] = tga[13] = tga[14] = tga[15] = 0xff;
    tga[16] = 32;
    tga.insert(tga.end(), 200, 0xff);
    // A baseline JPEG that declares 9000 x 9000 and ends soon after its scan header.
    ByteVec jpeg = testing::make_jpeg(testing::make_image(16, 16, Layout::RGB8, [](auto x, auto y) {
        return std::vector<std::uint32_t>{x * 9, y * 9, 90};
    }));
    // In the frame header the height follows the marker, length and precision, at i + 5, and the
    // width is at i + 7, both high byte first.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = jpeg[i + 7] = 9000 >> 8;
            jpeg[i + 6] = jpeg[i + 8] = 9000 & 0xff;
            break;
        }
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) {
            // The scan header of a three-component JPEG takes 14 bytes with its marker, so 40
            // bytes of compressed data remain.
            jpeg.resize(i + 14 + 40);
            break;
        }
    // Grey TIFFs of 10000 x 10000 in one strip whose 100 bytes lie in the file.
    auto tiff = [](unsigned compression) {
        // The directory starts at 8 and takes 2 + 9 * 12 + 4 = 114 bytes, so the strip begins at
        // 122, the value given for tag 273. Adding or removing an entry moves it by 12. Short
        // values can be written with put32 because their low bytes come first.
        ByteVec t = {'I', 'I', 42, 0};
        put32(t, 8);
        const std::uint32_t entries[][3] = {{256, 4, 10000}, {257, 4, 10000}, {258, 3, 8},  {259, 3, compression},
                                            {262, 3, 1},     {273, 4, 122},   {277, 3, 1}, {278, 4, 10000},
                                            {279, 4, 100}};
        put16(t, 9);
        for (const auto& e : entries) {
            put16(t, e[0]);
            put16(t, e[1]);
            put32(t, 1);
            put32(t, e[2]);
        }
        put32(t, 0);
        // Two bytes of zlib header and 98 zeros make up the 100 bytes that tag 279 declares. The
        // same strip serves all four compressions.
        t.insert(t.end(), {0x78, 0x9c});
        t.resize(t.size() + 98, 0);
        return t;
    };
    struct Case {
        const char* name;
        ByteVec bytes;
        const char* ext;
        const char* text;
    };
    const Case cases[] = {
        {"jpeg", jpeg, "jpg", "JPEG image data is truncated"},
        {"deflate tiff", tiff(8), "tif", "TIFF image data is truncated"},
        {"lzw tiff", tiff(5), "tif", "TIFF image data is truncated"},
        {"packbits tiff", tiff(32773), "tif", "TIFF image data is truncated"},
        {"plain tiff", tiff(1), "tif", "TIFF image data is truncated"},
        {"qoi", qoi, "qoi", "QOI pixel data is truncated"},
        {"rle8 bmp", bmp, "bmp", "BMP run-length data is truncated"},
        {"rle tga", tga, "tga", "TGA pixel data is truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 2048u);
        // The declared size must still be readable; only decoding the pixels is refused, with the
        // message of the format concerned.
        EXPECT_TRUE(image_dimensions(c.bytes, c.ext).ok());
        auto r = decode_image_bytes(c.bytes, c.ext);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
}

}  // namespace
}  // namespace quorvex::engine
