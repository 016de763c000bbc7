/*
 * Turns rows of pixel bytes into a PNG byte stream along one of two routes. The first filters and
 * deflates the rows one after another into a single zlib stream, which leaves in pieces that
 * become IDAT chunks as they fill. The second cuts the image into bands that are filtered and
 * deflated in parallel as raw deflate data, then builds the zlib header and checksum by hand
 * around the joined result. Both routes share the row filters and the chunk writer, and a failure
 * is passed straight back to the caller. Chunk order comes purely from the order of the calls; no
 * state checks it.
 */
#include "engine/codec/png_write.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/cancel.h"
#include "common/rt.h"

namespace quorvex::engine::png {

namespace {

// Most significant byte first, the order PNG uses for lengths, sizes and CRCs and zlib for its
// Adler-32: 258 becomes 00 00 01 02.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Samples stored per pixel, not colours shown: a palette pixel is one index. The return after the
// switch is reached just by a value outside the enum.
int channel_count(ColorType t) {
    switch (t) {
        case ColorType::Grey: case ColorType::Palette: return 1;
        case ColorType::GreyAlpha: return 2;
        case ColorType::RGB: return 3;
        case ColorType::RGBA: return 4;
    }
    return 4;
}

// a is the left byte, b the one above, c the upper left. The order of the comparisons is part of
// the format: on a tie the reader also prefers a, then b, then c, and another order would rebuild
// wrong pixels. With a=100, b=110, c=105, p is 105, the distances are 5, 5 and 0, and c is chosen.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Bytes count by their distance from zero modulo 256: 255 is read as -1 and costs 1, while 128 is
// read as -128 and costs 128. Small differences in either direction therefore look equally cheap.
inline std::uint64_t signed_cost(const std::uint8_t* p, std::size_t len) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(p[i]))));
    return sum;
}

// Releases the zlib state on each way out of a function, including early error returns. Set live
// just after initialisation has succeeded. Do not copy a live object: both destructors would end
// the same state.
struct Deflater {
    z_stream z{};
    bool live = false;
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
};

// One band's filtered rows as raw deflate data, with their Adler-32 and length.
struct BandData {
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    std::size_t raw_bytes = 0;
};

// Rows [first, end) read, filtered against their own predecessor (row first - 1 is read
// again for that) and deflated without a zlib header; the last band finishes the stream.
// Row `row` filtered by `filter` into `out` (the type byte, then len bytes).
void filter_row_by(RowFilter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                   std::size_t bpp, std::uint8_t* out) {
    if (filter == RowFilter::Adaptive) {
        filter_row(row, prev, len, bpp, out);
        return;
    }
    // None maps to type 0 and Average to type 3. The type byte is still written for each row,
    // because the reader expects it in front of the row data.
    const int type = filter == RowFilter::Average ? 3 : 0;
    out[0] = static_cast<std::uint8_t>(type);
    apply_filter(type, row, prev, len, bpp, out + 1);
}

// Works from nothing but its own rows plus the one above them, so bands can run at the same time
// in whatever order. The compressor starts fresh here and its matches cannot reach back into an
// earlier band, which costs a little size but makes the band independent.
Result<BandData> deflate_band(const Header& header, const RowReader& row, int level, RowFilter filter,
                              std::uint32_t first, std::uint32_t end) {
    const std::size_t len = header.row_bytes();
    const std::size_t bpp = header.filter_bpp();
    std::vector<std::uint8_t> prev(len), cur(len);
    // The reader adds back the real row above, even across a band border, so the first row of a
    // later band needs its true predecessor for filtering.
    if (first > 0) row(first - 1, prev.data());
    BandData out;
    out.raw_bytes = static_cast<std::size_t>(end - first) * (len + 1);
    // zlib counts input and output in uInt, so the limit keeps the casts to avail_in and avail_out
    // below from cutting a length short.
    if (out.raw_bytes > 0x7fffffffu) return err("PNG writer: band too large");
    std::vector<std::uint8_t> filtered(out.raw_bytes);
    for (std::uint32_t y = first; y < end; ++y) {
        row(y, cur.data());
        filter_row_by(filter, cur.data(), y > 0 ? prev.data() : nullptr, len, bpp,
                      filtered.data() + static_cast<std::size_t>(y - first) * (len + 1));
        // The unfiltered row becomes the next predecessor without a copy. cur now holds older
        // pixels, so the row reader has to fill all len bytes.
        prev.swap(cur);
    }
    // The checksum covers the uncompressed stream, which includes the filter type bytes. It has to
    // be computed here because raw deflate output carries none.
    out.adler = adler32_z(adler32(0L, Z_NULL, 0), filtered.data(), filtered.size());

    Deflater d;
    // Negative window bits ask for raw deflate with a 32 KiB window; a zlib header inside each
    // band would corrupt the joined stream.
    if (deflateInit2(&d.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return err("PNG writer: zlib initialisation failed");
    d.live = true;
    const bool last = end == header.height;
    // The bound covers the data; a sync flush adds its empty stored block.
    out.deflated.resize(deflateBound(&d.z, static_cast<uLong>(filtered.size())) + 16);
    d.z.next_in = filtered.data();
    d.z.avail_in = static_cast<uInt>(filtered.size());
    d.z.next_out = out.deflated.data();
    d.z.avail_out = static_cast<uInt>(out.deflated.size());
    // A sync flush ends on a byte boundary without marking a final block, so the next band can be
    // appended directly. Z_FINISH sets the final mark, which may appear just once, in the band
    // that reaches the image's last row.
    const int rc = deflate(&d.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The whole band must go through in this one call. A full output buffer counts as failure
    // because the flush might then be incomplete.
    if (rc != (last ? Z_STREAM_END : Z_OK) || d.z.avail_in != 0 || d.z.avail_out == 0)
        return err("PNG writer: zlib compression failed");
    out.deflated.resize(out.deflated.size() - d.z.avail_out);
    return out;
}

// The two zlib header bytes for a deflate stream of 32 KiB window at `level`.
std::array<std::uint8_t, 2> zlib_header(int level) {
    // The level field is a hint that inflating does not depend on. The two header bytes read as a
    // big-endian number must divide by 31: level 6 gives 0x78 and 128, 30848 leaves 3, so 28 is
    // added and the second byte becomes 0x9C. The outer remainder adds 0 when the number already
    // divides.
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const int cmf = 0x78;
    int flg = flevel << 6;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

std::size_t Header::filter_bpp() const {
    const std::size_t bits = static_cast<std::size_t>(channel_count(color_type)) * bit_depth;
    // Pixels smaller than a byte are filtered against the previous whole byte, so 1-bit grey gives
    // 1, while 16-bit RGB gives 6.
    return bits < 8 ? 1 : bits / 8;
}

std::size_t Header::row_bytes() const {
    const std::size_t bits = static_cast<std::size_t>(channel_count(color_type)) * bit_depth;
    // Rounds up to whole bytes, since each row starts on a byte boundary: ten 1-bit pixels take 2
    // bytes. The filter type byte is not included.
    return (static_cast<std::size_t>(width) * bits + 7) / 8;
}

// Differences are taken from the unfiltered neighbours and wrap modulo 256, so 5 after 250 is
// stored as 11. out must not overlap row or prev, or later bytes would be predicted from already
// filtered ones. Neighbours left of the row or above the image count as 0.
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
                // The sum is formed in int, so it keeps its ninth bit: 255 and 254 average to 254.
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

std::uint8_t filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                        std::size_t bpp, std::uint8_t* out) {
    // Scratch space kept per thread, so rows reuse it without a new allocation and bands on
    // different threads do not share it.
    thread_local std::vector<std::uint8_t> trial;
    trial.resize(len);
    std::uint64_t best_cost = 0;
    int best = -1;
    for (int t = 0; t < 5; ++t) {
        // The first candidate is written straight into out; later ones go to the scratch buffer
        // and are copied over just when strictly cheaper. out thus holds the best row so far
        // throughout the loop.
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

// Writes go out in up to three calls, so a refusal can leave a partial chunk in the sink. The size
// limit is the format's own maximum for the length field.
Result<void> write_chunk(ByteSink& sink, std::string_view type, std::span<const std::uint8_t> data) {
    if (type.size() != 4) return err("PNG writer: chunk type must have 4 letters");
    if (data.size() > 0x7fffffffu) return err("PNG writer: chunk too large");
    std::uint8_t head[8];
    put_u32(head, static_cast<std::uint32_t>(data.size()));
    std::memcpy(head + 4, type.data(), 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head + 4, 4);
    // Skipped for empty data because zlib answers a null buffer with the initial CRC, which would
    // discard the CRC of the type, as for IEND.
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
    std::uint8_t tail[4];
    put_u32(tail, static_cast<std::uint32_t>(crc));
    QV_TRY(sink.write(head, sizeof head));
    if (!data.empty()) QV_TRY(sink.write(data.data(), data.size()));
    return sink.write(tail, sizeof tail);
}

Result<void> write_ihdr(ByteSink& sink, const Header& h) {
    // Zero sizes stop here, before later code compresses rows or counts bands. Bit depth and
    // colour type are written as given, so the caller must pair them validly.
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

Result<void> deflate_rows(const Header& header, const std::uint8_t* rows, std::size_t stride,
                          int level, const EmitData& emit, const std::function<void()>& before_flush,
                          RowFilter filter) {
    Deflater d;
    // Here zlib writes its own header and Adler-32, unlike in the band route. A level outside 0..9
    // falls back to zlib's default.
    if (deflateInit(&d.z, level < 0 || level > 9 ? Z_DEFAULT_COMPRESSION : level) != Z_OK)
        return err("PNG writer: zlib initialisation failed");
    d.live = true;
    const std::size_t len = header.row_bytes();
    const std::size_t bpp = header.filter_bpp();
    std::vector<std::uint8_t> filtered(len + 1);
    std::vector<std::uint8_t> out(kDataPiece);
    d.z.next_out = out.data();
    d.z.avail_out = static_cast<uInt>(out.size());

    // Runs deflate until the input is used up or, when finishing, until the stream has ended. Full
    // buffers are emitted at once and the loop goes round again, as more output may be waiting.
    // Z_BUF_ERROR is let through: it just means that a round had nothing left to do.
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
        if (y % 64 == 0 && cancel::requested()) return err(std::string(cancel::kCancelledText));
        // stride may exceed the row length; the padding is not read. The predecessor is the
        // caller's unfiltered row, so the buffer must stay unchanged until the loop ends.
        const std::uint8_t* row = rows + y * stride;
        const std::uint8_t* prev = y ? row - stride : nullptr;
        filter_row_by(filter, row, prev, len, bpp, filtered.data());
        d.z.next_in = filtered.data();
        d.z.avail_in = static_cast<uInt>(filtered.size());
        QV_TRY(pump(Z_NO_FLUSH));
    }
    // Reached just when all rows went in without an error or a cancellation.
    if (before_flush) before_flush();
    QV_TRY(pump(Z_FINISH));
    // A stream that ends exactly on a full buffer has been emitted already, leaving 0 here and no
    // empty piece.
    const std::size_t rest = out.size() - d.z.avail_out;
    if (rest) QV_TRY(emit(std::span<const std::uint8_t>(out.data(), rest)));
    return {};
}

Result<void> write_png(ByteSink& sink, const Image& image) {
    const Header& h = image.header;
    QV_TRY(write_signature(sink));
    QV_TRY(write_ihdr(sink, h));
    if (!image.plte.empty()) QV_TRY(write_chunk(sink, "PLTE", image.plte));
    if (!image.trns.empty()) QV_TRY(write_chunk(sink, "tRNS", image.trns));
    // The type is four characters without a terminating zero, so its length is given explicitly.
    for (const RawChunk& c : image.extra) QV_TRY(write_chunk(sink, std::string_view(c.type, 4), c.data));
    // One compressed piece becomes one IDAT chunk. A stride of 0 means that the rows are packed
    // without padding.
    QV_TRY(deflate_rows(
        h, image.rows, image.stride ? image.stride : h.row_bytes(), image.level,
        [&](std::span<const std::uint8_t> piece) { return write_chunk(sink, "IDAT", piece); },
        [&] { sink.rows_done(); }));
    return write_chunk(sink, "IEND", {});
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
    VectorSink sink;
    QV_TRY(write_png(sink, image));
    return std::move(sink.bytes);
}

Result<std::vector<std::uint8_t>> encode_png_in_bands(const Header& header, const RowReader& row, int level,
                                                      RowFilter filter, std::uint32_t band_rows) {
    if (header.color_type == ColorType::Palette) return err("PNG writer: banded rows take no palette");
    // Needs a real number rather than zlib's -1 for the default, because zlib_header derives its
    // level field from it.
    if (level < 0 || level > 9) level = kDefaultLevel;
    VectorSink sink;
    QV_TRY(write_signature(sink));
    QV_TRY(write_ihdr(sink, header));
    // With 1000 RGBA pixels of 8 bits, a row takes 4001 bytes and a band gets 262 rows; a height
    // of 1000 then makes 4 bands, the last with 214 rows. A row longer than 1 MiB still gets a
    // band of its own.
    if (band_rows == 0)
        band_rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, (std::size_t{1} << 20) / (header.row_bytes() + 1)));
    const std::size_t bands = (static_cast<std::size_t>(header.height) + band_rows - 1) / band_rows;
    // The bands run on pool threads: they answer to the flag of the thread that asked.
    const cancel::Flag* flag = cancel::current();
    auto parts = rt::parallel_map(bands, [&](std::size_t b) -> Result<BandData> {
        // Checked once as a band starts; a band already being compressed runs to its end.
        if (cancel::raised(flag)) return err(std::string(cancel::kCancelledText));
        const auto first = static_cast<std::uint32_t>(b * band_rows);
        const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(header.height, (b + 1) * std::size_t{band_rows}));
        return deflate_band(header, row, level, filter, first, end);
    });

    // Starts at 6 for the two header bytes and the four of the Adler-32. Errors surface in band
    // order, before image data is written.
    std::size_t total = 6;
    for (const auto& part : parts) {
        if (!part) return err(part.error());
        total += part->deflated.size();
    }
    // Each chunk adds 12 bytes for length, type and CRC. A total of 100000 allows for 3 chunks:
    // two IDAT and IEND.
    sink.bytes.reserve(sink.bytes.size() + total + (total / kDataPiece + 2) * 12);
    // The zlib stream (header, the bands in order, Adler-32) cut into IDAT chunks.
    std::vector<std::uint8_t> piece;
    piece.reserve(kDataPiece);
    // Chunk borders are independent of band borders. piece is below kDataPiece on entry and is
    // emptied as soon as it fills, so n is at least 1 and the loop advances.
    auto put = [&](const std::uint8_t* data, std::size_t size) -> Result<void> {
        while (size > 0) {
            const std::size_t n = std::min(size, kDataPiece - piece.size());
            piece.insert(piece.end(), data, data + n);
            data += n;
            size -= n;
            if (piece.size() == kDataPiece) {
                QV_TRY(write_chunk(sink, "IDAT", piece));
                piece.clear();
            }
        }
        return {};
    };
    const auto head = zlib_header(level);
    QV_TRY(put(head.data(), head.size()));
    uLong adler = adler32(0L, Z_NULL, 0);
    for (auto& part : parts) {
        QV_TRY(put(part->deflated.data(), part->deflated.size()));
        // Combining depends on order and on the uncompressed length of the part being appended,
        // hence raw_bytes and not the deflated size.
        adler = adler32_combine(adler, part->adler, static_cast<z_off_t>(part->raw_bytes));
        // Swapping with an empty vector frees the band's memory now; clear would keep the capacity
        // until the end.
        std::vector<std::uint8_t>().swap(part->deflated);
    }
    std::uint8_t tail[4];
    put_u32(tail, static_cast<std::uint32_t>(adler));
    QV_TRY(put(tail, sizeof tail));
    if (!piece.empty()) QV_TRY(write_chunk(sink, "IDAT", piece));
    QV_TRY(write_chunk(sink, "IEND", {}));
    return std::move(sink.bytes);
}

}  // namespace quorvex::engine::png
