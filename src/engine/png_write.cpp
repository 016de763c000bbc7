/*
 * Writes a PNG to a byte sink: signature, header, optional palette and transparency, extra chunks,
 * compressed rows, end marker. write_png fixes that order and write_chunk frames each part with
 * its length and CRC. deflate_rows filters one row at a time into zlib and hands on its output
 * buffer whenever it is full, so it holds one piece of compressed data rather than the whole
 * stream. encode_png takes the same path into a memory sink.
 */
#include "engine/png_write.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvex::engine::png {

namespace {

// Most significant byte first, as PNG stores its integers.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

int channel_count(ColorType t) {
    switch (t) {
        case ColorType::Grey: case ColorType::Palette: return 1;
        case ColorType::GreyAlpha: return 2;
        case ColorType::RGB: return 3;
        case ColorType::RGBA: return 4;
    }
    return 4;
}

// Picks the neighbour nearest to left + up - upper-left. Ties go to left, then up, and decoders
// rely on that order. For 10, 20 and 12, p is 18 and the distances are 8, 2 and 6, so 20 is
// returned.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Reads bytes as signed, so 255 costs 1 rather than 255 and small differences in either direction
// rate as cheap.
inline std::uint64_t signed_cost(const std::uint8_t* p, std::size_t len) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(p[i]))));
    return sum;
}

// Frees zlib's state on any return from deflate_rows. `live` is set after deflateInit succeeds, so
// a failed start is not ended. zlib keeps a pointer back to `z`, so the struct must not be moved
// once live.
struct Deflater {
    z_stream z{};
    bool live = false;
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
};

}  // namespace

// Distance in bytes to the matching byte of the pixel on the left, at least 1 for packed samples:
// 8-bit RGBA gives 4, a 2-bit palette gives 1.
std::size_t Header::filter_bpp() const {
    const std::size_t bits = static_cast<std::size_t>(channel_count(color_type)) * bit_depth;
    return bits < 8 ? 1 : bits / 8;
}

std::size_t Header::row_bytes() const {
    const std::size_t bits = static_cast<std::size_t>(channel_count(color_type)) * bit_depth;
    // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
    return (static_cast<std::size_t>(width) * bits + 7) / 8;
}

// Stores each byte minus its prediction, modulo 256. Types 0 to 3 are PNG's None, Sub, Up and
// Average, and any other value is treated as Paeth. `prev` is null for the first row; neighbours
// outside the image count as 0. Predictions read unfiltered bytes, so `out` must not overlap
// `row`.
void apply_filter(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                  std::size_t bpp, std::uint8_t* out) {
    switch (type) {
        case 0:
            std::memcpy(out, row, len);
            return;
        case 1:
            for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
            return;
        case 2:
            for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prev ? prev[i] : 0));
            return;
        case 3:
            for (std::size_t i = 0; i < len; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = prev ? prev[i] : 0;
                // Added as int, so 200 and 100 average to 150 instead of wrapping at 256 first.
                out[i] = static_cast<std::uint8_t>(row[i] - ((left + up) >> 1));
            }
            return;
        default:
            for (std::size_t i = 0; i < len; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = prev ? prev[i] : 0;
                const int ul = (prev && i >= bpp) ? prev[i - bpp] : 0;
                out[i] = static_cast<std::uint8_t>(row[i] - paeth(left, up, ul));
            }
            return;
    }
}

// Tries all five filters and keeps the one with the lowest signed_cost; `out` needs len + 1 bytes,
// the type going in front. The first trial is written straight into `out`, and later ones are
// copied over only when strictly cheaper, so ties keep the lower type.
std::uint8_t filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                        std::size_t bpp, std::uint8_t* out) {
    // One buffer per thread, so its allocation is reused from row to row.
    thread_local std::vector<std::uint8_t> trial;
    trial.resize(len);
    std::uint64_t best_cost = 0;
    int best = -1;
    for (int t = 0; t < 5; ++t) {
        std::uint8_t* dst = best < 0 ? out + 1 : trial.data();
        apply_filter(t, row, prev, len, bpp, dst);
        const std::uint64_t cost = signed_cost(dst, len);
        if (best < 0 || cost < best_cost) {
            if (best >= 0) std::memcpy(out + 1, dst, len);
            best = t;
            best_cost = cost;
        }
    }
    out[0] = static_cast<std::uint8_t>(best);
    return out[0];
}

Result<void> write_signature(ByteSink& sink) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return sink.write(sig, sizeof sig);
}

Result<void> write_chunk(ByteSink& sink, std::string_view type, std::span<const std::uint8_t> data) {
    if (type.size() != 4) return err("PNG writer: chunk type must have 4 letters");
    if (data.size() > 0x7fffffffu) return err("PNG writer: chunk too large");
    std::uint8_t head[8];
    put_u32(head, static_cast<std::uint32_t>(data.size()));
    std::memcpy(head + 4, type.data(), 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head + 4, 4);
    // Skipped when empty: zlib answers a null buffer with the initial CRC, which would drop the
    // type bytes already counted.
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
    std::uint8_t tail[4];
    put_u32(tail, static_cast<std::uint32_t>(crc));
    QV_TRY(sink.write(head, sizeof head));
    if (!data.empty()) QV_TRY(sink.write(data.data(), data.size()));
    return sink.write(tail, sizeof tail);
}

Result<void> write_ihdr(ByteSink& sink, const Header& h) {
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu)
        return err("PNG writer: image dimensions must be 1 to 2147483647");
    std::uint8_t d[13];
    put_u32(d, h.width);
    put_u32(d + 4, h.height);
    d[8] = h.bit_depth;
    d[9] = static_cast<std::uint8_t>(h.color_type);
    d[10] = 0;  // deflate
    d[11] = 0;  // adaptive filtering
    d[12] = 0;  // no interlace
    return write_chunk(sink, "IHDR", d);
}

// Compresses the rows as one zlib stream. The span given to `emit` is overwritten after it
// returns, so the callee must be done with it by then. `before_flush` runs once the last row has
// been taken in, and `rows` is not read after that. A level outside 0 to 9 selects zlib's default.
Result<void> deflate_rows(const Header& header, const std::uint8_t* rows, std::size_t stride,
                          int level, const EmitData& emit, const std::function<void()>& before_flush,
                          RowFilter filter) {
    Deflater d;
    if (deflateInit(&d.z, level < 0 || level > 9 ? Z_DEFAULT_COMPRESSION : level) != Z_OK)
        return err("PNG writer: zlib initialisation failed");
    d.live = true;
    const std::size_t len = header.row_bytes();
    const std::size_t bpp = header.filter_bpp();
    std::vector<std::uint8_t> filtered(len + 1);
    std::vector<std::uint8_t> out(kDataPiece);
    d.z.next_out = out.data();
    d.z.avail_out = static_cast<uInt>(out.size());

    // Calls deflate until the row is consumed, or with Z_FINISH until the stream ends. A full
    // buffer is emitted and the loop goes round again because zlib may hold more; if it does not,
    // Z_BUF_ERROR only means no progress and is not a failure.
    auto pump = [&](int flush) -> Result<void> {
        for (;;) {
            const int rc = deflate(&d.z, flush);
            if (rc == Z_STREAM_ERROR) return err("PNG writer: zlib compression failed");
            if (d.z.avail_out == 0) {
                QV_TRY(emit(std::span<const std::uint8_t>(out.data(), out.size())));
                d.z.next_out = out.data();
                d.z.avail_out = static_cast<uInt>(out.size());
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : d.z.avail_in == 0) return {};
        }
    };

    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* row = rows + y * stride;
        const std::uint8_t* prev = y ? row - stride : nullptr;
        if (filter == RowFilter::None) {
            filtered[0] = 0;
            std::memcpy(filtered.data() + 1, row, len);
        } else {
            filter_row(row, prev, len, bpp, filtered.data());
        }
        d.z.next_in = filtered.data();
        d.z.avail_in = static_cast<uInt>(filtered.size());
        QV_TRY(pump(Z_NO_FLUSH));
    }
    if (before_flush) before_flush();
    QV_TRY(pump(Z_FINISH));
    // The last piece is usually partly filled; nothing is emitted if the buffer was just emptied.
    const std::size_t rest = out.size() - d.z.avail_out;
    if (rest) QV_TRY(emit(std::span<const std::uint8_t>(out.data(), rest)));
    return {};
}

Result<void> write_png(ByteSink& sink, const Image& image) {
    const Header& h = image.header;
    QV_TRY(write_signature(sink));
    QV_TRY(write_ihdr(sink, h));
    // PNG requires PLTE before tRNS, and both before the first IDAT.
    if (!image.plte.empty()) QV_TRY(write_chunk(sink, "PLTE", image.plte));
    if (!image.trns.empty()) QV_TRY(write_chunk(sink, "tRNS", image.trns));
    for (const RawChunk& c : image.extra) QV_TRY(write_chunk(sink, std::string_view(c.type, 4), c.data));
    // A stride of 0 stands for packed rows.
    QV_TRY(deflate_rows(
        h, image.rows, image.stride ? image.stride : h.row_bytes(), image.level,
        [&](std::span<const std::uint8_t> piece) { return write_chunk(sink, "IDAT", piece); },
        [&] { sink.rows_done(); }));
    return write_chunk(sink, "IEND", {});
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
    VectorSink sink;
    QV_TRY(write_png(sink, image));
    // A member of a local is not moved implicitly, so without std::move the bytes would be copied.
    return std::move(sink.bytes);
}

}  // namespace quorvex::engine::png
