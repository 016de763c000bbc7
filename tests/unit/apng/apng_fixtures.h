// APNG files built chunk by chunk with our chunk writer and zlib at a chosen level, so
// sizes are deterministic and any order, gap or damage can be written.
#pragma once

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apng/apng.h"

namespace quorvex::testing::apng_fixture {

using quorvex::apng::ByteBuffer;

// Big-endian, as PNG stores its integers: 0x01020304 gives the bytes 1, 2, 3, 4.
inline ByteBuffer u32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline ByteBuffer cat(std::initializer_list<ByteBuffer> parts) {
    ByteBuffer out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// compressBound gives the worst case, so the buffer is large enough at any level. n goes in as the
// capacity and comes back as the size written, to which the buffer is then cut.
inline ByteBuffer zlib(const ByteBuffer& raw, int level) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    ByteBuffer out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(n);
    return out;
}

// Rows with filter byte 0; `px` gives the bytes of one pixel.
inline ByteBuffer rows(std::uint32_t w, std::uint32_t h, int bytes_per_pixel,
                       const std::function<ByteBuffer(std::uint32_t, std::uint32_t)>& px) {
    // The result holds h * (1 + w * bytes_per_pixel) bytes: 48 * 257 = 12,336 for 64 x 48 RGBA.
    ByteBuffer out;
    for (std::uint32_t y = 0; y < h; ++y) {
        out.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x) {
            const ByteBuffer p = px(x, y);
            // px must return at least bytes_per_pixel bytes; further ones are dropped.
            out.insert(out.end(), p.begin(), p.begin() + bytes_per_pixel);
        }
    }
    return out;
}

// The 13 bytes of IHDR. The three zeros are the compression method, the filter method and no
// interlacing.
inline ByteBuffer ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color) {
    return cat({u32(w), u32(h), {depth, color, 0, 0, 0}});
}

// The fcTL fields after the sequence number, which Builder::fctl puts in front. The delay is num /
// den seconds, so the defaults give a tenth of a second.
inline ByteBuffer fctl_data(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                            std::uint16_t num = 1, std::uint16_t den = 10, std::uint8_t dispose = 0,
                            std::uint8_t blend = 0) {
    return cat({u32(w), u32(h), u32(x), u32(y),
                {std::uint8_t(num >> 8), std::uint8_t(num), std::uint8_t(den >> 8), std::uint8_t(den), dispose, blend}});
}

// Appends chunks in the order called; sequence numbers are whatever the test passes.
struct Builder {
    // The PNG signature. chunks_of skips these 8 bytes.
    ByteBuffer bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    Builder& chunk(const char* type, const ByteBuffer& data) {
        quorvex::apng::write_apng_chunk(bytes, type, false, 0, data);
        return *this;
    }
    Builder& seq_chunk(const char* type, std::uint32_t seq, const ByteBuffer& data) {
        quorvex::apng::write_apng_chunk(bytes, type, true, seq, data);
        return *this;
    }
    // The frame count is written as given and not compared with the frames that follow, so a test
    // can make the two disagree.
    Builder& actl(std::uint32_t frames, std::uint32_t plays) { return chunk("acTL", cat({u32(frames), u32(plays)})); }
    Builder& fctl(std::uint32_t seq, const ByteBuffer& data) { return seq_chunk("fcTL", seq, data); }
    Builder& iend() { return chunk("IEND", {}); }
};

// Three full-canvas frames of w x h RGBA (or palette when `palette`), data at `level`,
// sequence numbers 0, step, 2 step, ...
struct Options {
    std::uint32_t w = 64, h = 48;
    int level = 0;
    std::uint32_t step = 1;
    bool palette = false;
    std::vector<std::pair<std::string, ByteBuffer>> before_idat;  // after acTL
    std::vector<std::pair<std::string, ByteBuffer>> after_frame0;  // between frame 0 and 1
    std::uint32_t plays = 0;
};

// Each frame differs from the others. With a palette, squares of 8 pixels step through the four
// entries: x 8, y 16 in frame 1 gives (1 + 2 + 1) % 4 = 0. In RGBA at the default size no channel
// wraps: x * 4 reaches 252, y * 5 235, and alpha falls to 192.
inline ByteBuffer frame_rows(const Options& o, int frame) {
    if (o.palette)
        return rows(o.w, o.h, 1, [&](std::uint32_t x, std::uint32_t y) {
            return ByteBuffer{std::uint8_t((x / 8 + y / 8 + frame) % 4)};
        });
    return rows(o.w, o.h, 4, [&](std::uint32_t x, std::uint32_t y) {
        return ByteBuffer{std::uint8_t(x * 4), std::uint8_t(y * 5), std::uint8_t(frame * 80), std::uint8_t(255 - x)};
    });
}

// Palette of the palette fixture: red, green, blue (half transparent), fully transparent.
inline const ByteBuffer kPlte{255, 0, 0, 0, 200, 0, 0, 0, 255, 10, 20, 30};
// One alpha value for each kPlte entry, in the same order.
inline const ByteBuffer kTrns{255, 255, 128, 0};

// Palette chunks go before the image data, and PLTE before tRNS, as PNG requires.
inline ByteBuffer three_frames(const Options& o = {}) {
    Builder b;
    b.chunk("IHDR", ihdr(o.w, o.h, 8, o.palette ? 3 : 6));
    if (o.palette) b.chunk("PLTE", kPlte).chunk("tRNS", kTrns);
    b.actl(3, o.plays);
    for (const auto& [type, data] : o.before_idat) b.chunk(type.c_str(), data);
    // fcTL and fdAT draw on one counter, while IDAT carries no number. With step 1 the numbers are
    // fcTL 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4; any other step leaves gaps.
    std::uint32_t seq = 0;
    for (int f = 0; f < 3; ++f) {
        // Delays of 1/10, 2/10 and 3/10 second let a test tell the frames apart by timing.
        b.fctl(seq, fctl_data(o.w, o.h, 0, 0, std::uint16_t(f + 1), 10));
        seq += o.step;
        const ByteBuffer data = zlib(frame_rows(o, f), o.level);
        if (f == 0) {
            b.chunk("IDAT", data);
            for (const auto& [type, extra] : o.after_frame0) b.chunk(type.c_str(), extra);
        } else {
            b.seq_chunk("fdAT", seq, data);
            seq += o.step;
        }
    }
    b.iend();
    return b.bytes;
}

// offset is where the chunk's length field starts in the file.
struct ChunkView {
    std::string type;
    ByteBuffer data;
    bool crc_ok = false;
    std::size_t offset = 0;
};

// Every chunk after the signature, until the bytes run out.
inline std::vector<ChunkView> chunks_of(const ByteBuffer& png) {
    std::vector<ChunkView> out;
    // Starts behind the signature. A chunk without data still takes 12 bytes: length, type and CRC
    // of 4 each.
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = std::uint32_t(png[pos]) << 24 | std::uint32_t(png[pos + 1]) << 16 |
                                  std::uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        // A length beyond the end of the file stops the walk and keeps the chunks found so far.
        // The loop condition ensures that the subtraction cannot wrap.
        if (len > png.size() - pos - 12) break;
        ChunkView c;
        c.offset = pos;
        c.type.assign(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
        c.data.assign(png.begin() + long(pos) + 8, png.begin() + long(pos) + 8 + len);
        const std::uint8_t* crc = png.data() + pos + 8 + len;
        const std::uint32_t stored = std::uint32_t(crc[0]) << 24 | std::uint32_t(crc[1]) << 16 |
                                     std::uint32_t(crc[2]) << 8 | crc[3];
        // The CRC covers type and data but not the length field, hence the start at pos + 4 and
        // the 4 extra bytes. A mismatch is only recorded.
        c.crc_ok = stored == crc32(0, png.data() + pos + 4, len + 4);
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    return out;
}

// The caller must make sure that four bytes exist from at onwards.
inline std::uint32_t be32(const ByteBuffer& d, std::size_t at) {
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Output is limited to 1 MiB. Damaged or larger data gives an empty buffer, which looks the same
// as data that inflates to nothing.
inline ByteBuffer inflate_all(const ByteBuffer& z) {
    ByteBuffer out(1 << 20);
    uLongf n = out.size();
    if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) return {};
    out.resize(n);
    return out;
}

}  // namespace quorvex::testing::apng_fixture
