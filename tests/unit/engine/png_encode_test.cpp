/*
 * Checks PNG output at the level of its chunks and rows as well as its pixels. Files are split
 * into chunks, the image data is inflated with zlib, and the rows are rebuilt here by separate
 * code, so a mistake in the writer is not hidden by the same mistake in the check. Lossless
 * outputs must also decode to exactly the source pixels. The same checks serve the ordinary
 * encoder, the one that works in bands of rows and the display form. The remaining tests cover how
 * an encode ends early, by a sink's refusal or by a raised cancel flag.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "common/cancel.h"
#include "encode_support.h"
#include "engine/codec/encode.h"
#include "engine/codec/image_writers.h"
#include "engine/codec/png_write.h"

namespace quorvex::engine {
namespace {

using testing::Chunk;
using testing::plasma;

// Keeps the file's order and returns an empty list when the type is absent. Callers that need a
// chunk use at(0), which throws instead of reading outside the list.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& f, const std::string& type) {
    std::vector<Chunk> out;
    for (auto& c : testing::png_chunks(f))
        if (c.type == type) out.push_back(c);
    return out;
}

// Inflates IDAT and checks each row's stored filter gives the minimal cost among the
// five, by re-filtering the reconstructed rows.
void expect_minimal_filters(const std::vector<std::uint8_t>& f) {
    // IHDR holds the width in bytes 0 to 3, the height in bytes 4 to 7, the bit depth in byte 8
    // and the colour type in byte 9.
    const auto ihdr = chunks_of(f, "IHDR").at(0).data;
    const std::uint32_t w = testing::be32(&ihdr[0]), h = testing::be32(&ihdr[4]);
    const int ct = ihdr[9];
    // Bytes per pixel, which is the distance the filters look back. This holds for 8-bit samples:
    // 4 for RGBA, 3 for RGB, 2 for grey with alpha, 1 for grey or palette indices.
    const std::size_t bpp = ct == 6 ? 4 : ct == 2 ? 3 : ct == 4 ? 2 : 1;
    const std::size_t len = w * bpp;
    std::vector<std::uint8_t> z;
    // The IDAT chunks are pieces of one zlib stream, so they must be joined in order before
    // inflating.
    for (auto& c : chunks_of(f, "IDAT")) z.insert(z.end(), c.data.begin(), c.data.end());
    // Each row is stored as one filter byte followed by its len filtered bytes.
    std::vector<std::uint8_t> raw(std::size_t(h) * (len + 1));
    uLongf out_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &out_len, z.data(), z.size()), Z_OK);
    ASSERT_EQ(out_len, raw.size());
    // Reconstruct.
    std::vector<std::uint8_t> img(std::size_t(h) * len);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t t = raw[y * (len + 1)];
        ASSERT_LE(t, 4);
        const std::uint8_t* s = &raw[y * (len + 1) + 1];
        std::uint8_t* d = &img[y * len];
        // Points into the rows already rebuilt, so rows must be done from top to bottom. The first
        // has none above it.
        const std::uint8_t* p = y ? d - len : nullptr;
        for (std::size_t i = 0; i < len; ++i) {
            // The left, upper and upper-left neighbours. Those outside the image count as 0, as
            // PNG filtering requires.
            const int a = i >= bpp ? d[i - bpp] : 0, b = p ? p[i] : 0, c = (p && i >= bpp) ? p[i - bpp] : 0;
            int pred = 0;
            if (t == 1) pred = a;
            if (t == 2) pred = b;
            if (t == 3) pred = (a + b) / 2;
            if (t == 4) {
                // The Paeth predictor picks the neighbour closest to a + b - c, with ties going to
                // left, then up. For a = 10, b = 20, c = 15 the estimate is 15, so c wins with
                // distance 0.
                const int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            // The cast wraps modulo 256: a stored 250 with a prediction of 10 gives 4.
            d[i] = static_cast<std::uint8_t>(s[i] + pred);
        }
    }
    std::vector<std::uint8_t> tmp(len);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = &img[y * len];
        const std::uint8_t* prev = y ? row - len : nullptr;
        long costs[5];
        for (int t = 0; t < 5; ++t) {
            // Filters the original bytes of the row again, with the unfiltered row above as
            // context, so all five costs start from the same data.
            png::apply_filter(t, row, prev, len, bpp, tmp.data());
            costs[t] = 0;
            // Each filtered byte counts by its size as a signed number: 1 and 255 both cost 1,
            // while 128 costs 128.
            for (auto v : tmp) costs[t] += std::abs(static_cast<int>(static_cast<std::int8_t>(v)));
        }
        const int stored = raw[y * (len + 1)];
        for (int t = 0; t < 5; ++t) {
            // The stored type may not cost more than any other, and a lower type must cost
            // strictly more, so equal costs have just one accepted answer.
            EXPECT_GE(costs[t], costs[stored]) << "row " << y;
            if (t < stored) EXPECT_GT(costs[t], costs[stored]) << "tie not to the lower type, row " << y;
        }
    }
}

TEST(PngEncode, PaletteSizeFollowsQuality) {
    const PixelImage img = plasma(160, 120);
    const struct {
        int q, entries;
    } cases[] = {{0, 64}, {1, 64}, {50, 139}, {80, 206}, {99, 253}};
    for (const auto& c : cases) {
        EXPECT_EQ(png_palette_colors(c.q), c.entries);
        auto r = encode_image(img, "png", c.q);
        ASSERT_TRUE(r.ok()) << r.error();
        const auto ihdr = chunks_of(*r, "IHDR").at(0).data;
        // Colour type 3 is a palette image, so below quality 100 even an image with many colours
        // becomes indexed.
        EXPECT_EQ(ihdr[9], 3);
        EXPECT_EQ(chunks_of(*r, "PLTE").at(0).data.size(), std::size_t(c.entries) * 3) << "q " << c.q;
        EXPECT_TRUE(chunks_of(*r, "tRNS").empty()) << "opaque source, q " << c.q;
        expect_minimal_filters(*r);
        // Decodes to something close to the source.
        const PixelImage back = testing::decode_png(*r);
        // Compares just the amount of pixel data. Closeness of the colours is not measured here.
        ASSERT_EQ(back.data.size(), img.data.size());
    }
}

TEST(PngEncode, OneTransparentColourGivesShortTrns) {
    PixelImage img = plasma(100, 80);
    // Clears the top 30 rows completely, colour and alpha, so they form a single transparent
    // colour.
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            std::uint8_t* p = &img.data[(y * 100 + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 0;
        }
    auto r = encode_image(img, "png", 80);
    ASSERT_TRUE(r.ok());
    const auto trns = chunks_of(*r, "tRNS");
    ASSERT_EQ(trns.size(), 1u);
    ASSERT_FALSE(trns[0].data.empty());
    // A tRNS chunk may be shorter than the palette, and the entries it leaves out are opaque. A
    // final 255 would therefore be a wasted byte.
    EXPECT_NE(trns[0].data.back(), 255) << "trailing opaque entries must be cut";
    EXPECT_LE(trns[0].data.size(), chunks_of(*r, "PLTE")[0].data.size() / 3);
    const PixelImage back = testing::decode_png(*r);
    ASSERT_EQ(back.width, 100u);
    EXPECT_EQ(back.data[3], 0);
    // The pixel at column 50 of the last row, far below the cleared area, must have stayed opaque.
    EXPECT_EQ(back.data[(79 * 100 + 50) * 4 + 3], 255);
    expect_minimal_filters(*r);
}

TEST(PngEncode, Quality100IsTruecolourAlphaEvenWhenOpaqueAndLossless) {
    const PixelImage img = plasma(97, 61);
    // 255 lies above the quality scale and must behave exactly like 100.
    for (int q : {100, 255}) {
        auto r = encode_image(img, "png", q);
        ASSERT_TRUE(r.ok());
        const auto ihdr = chunks_of(*r, "IHDR").at(0).data;
        EXPECT_EQ(ihdr[8], 8);
        // Colour type 6 is RGBA. It is expected although plasma is opaque, so this path does not
        // drop the alpha channel.
        EXPECT_EQ(ihdr[9], 6);
        EXPECT_TRUE(chunks_of(*r, "PLTE").empty());
        EXPECT_EQ(testing::decode_png(*r).data, img.data);
        expect_minimal_filters(*r);
    }
}

TEST(PngEncode, GreyAndWideLayoutsAreConvertedToRgba) {
    PixelImage grey{40, 30, Layout::L16, {}};
    for (int i = 0; i < 40 * 30; ++i) {
        // The highest value is 1199 * 50 = 59950, which fits 16 bits. Samples are stored low byte
        // first.
        const std::uint16_t v = static_cast<std::uint16_t>(i * 50);
        grey.data.push_back(static_cast<std::uint8_t>(v));
        grey.data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    auto r = encode_image(grey, "png", 100);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(testing::decode_png(*r).data, to_rgba8(grey).data);
}

// Rows of `img` (RGBA8) as the writer asks for them, alpha dropped for an RGB header.
png::RowReader rows_of(const PixelImage& img, png::ColorType type) {
    // The reader holds a reference to the image, so the image must outlive it.
    return [&img, type](std::uint32_t y, std::uint8_t* out) {
        const std::uint8_t* in = &img.data[std::size_t(y) * img.width * 4];
        for (std::uint32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < (type == png::ColorType::RGB ? 3 : 4); ++c) *out++ = in[x * 4 + c];
    };
}

// The filter type byte of every row, from the inflated image data; uncompress checks the
// zlib header and the Adler-32.
std::vector<int> row_filter_types(const std::vector<std::uint8_t>& f, std::size_t row_bytes, std::uint32_t rows) {
    std::vector<std::uint8_t> z;
    for (auto& c : chunks_of(f, "IDAT")) z.insert(z.end(), c.data.begin(), c.data.end());
    std::vector<std::uint8_t> raw(std::size_t(rows) * (row_bytes + 1));
    uLongf out_len = raw.size();
    // A stream that does not inflate to exactly the expected size gives an empty list, which the
    // caller's check of the row count turns into a failure.
    if (uncompress(raw.data(), &out_len, z.data(), z.size()) != Z_OK || out_len != raw.size()) return {};
    std::vector<int> types;
    for (std::uint32_t y = 0; y < rows; ++y) types.push_back(raw[y * (row_bytes + 1)]);
    return types;
}

// Bands of a few rows each, so a small image has many: still one zlib stream, each row
// filtered as asked (adaptively as the one-stream writer would), the pixels exact, and the
// chunks as well formed as the one-stream writer's.
TEST(PngWriter, BandedRowsJoinIntoOneValidStream) {
    PixelImage img = plasma(97, 61);
    // Gives the pixels varied alpha, so the RGBA runs would notice a lost or shifted alpha byte.
    for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = static_cast<std::uint8_t>(i * 7);
    for (auto type : {png::ColorType::RGBA, png::ColorType::RGB})
        for (auto filter : {png::RowFilter::Adaptive, png::RowFilter::Average, png::RowFilter::None})
            for (int level : {0, 1, 6, 9})
                for (std::uint32_t band_rows : {1u, 7u, 60u, 61u, 1000u, 0u}) {
                    // Names the combination in every failure message, which the nested loops would
                    // otherwise leave unknown.
                    SCOPED_TRACE("type " + std::to_string(int(type)) + " filter " + std::to_string(int(filter)) +
                                 " level " + std::to_string(level) + " band rows " + std::to_string(band_rows));
                    png::Header h;
                    h.width = img.width;
                    h.height = img.height;
                    h.color_type = type;
                    auto r = png::encode_png_in_bands(h, rows_of(img, type), level, filter, band_rows);
                    ASSERT_TRUE(r.ok()) << r.error();
                    const auto types = row_filter_types(*r, h.row_bytes(), h.height);
                    // Must come before the comparisons below: it stops on an unreadable stream,
                    // which returns no rows.
                    ASSERT_EQ(types.size(), h.height);
                    if (filter == png::RowFilter::Adaptive) {
                        expect_minimal_filters(*r);
                    } else {
                        // Filter type 3 is Average and 0 is None. A fixed filter must hold for all
                        // rows, including the first of each band.
                        EXPECT_EQ(types, std::vector<int>(h.height, filter == png::RowFilter::Average ? 3 : 0));
                    }
                    PixelImage want = img;
                    // An RGB file has no alpha, so decoding it yields 255 everywhere and the
                    // expected image is changed to match.
                    if (type == png::ColorType::RGB)
                        for (std::size_t i = 3; i < want.data.size(); i += 4) want.data[i] = 255;
                    EXPECT_EQ(testing::decode_png(*r).data, want.data);
                    const auto all = testing::png_chunks(*r);
                    ASSERT_FALSE(all.empty());
                    EXPECT_EQ(all.front().type, "IHDR");
                    EXPECT_EQ(all.back().type, "IEND");
                    // Joining the bands must keep the size limit on data chunks, whatever the band
                    // height.
                    for (const auto& c : all) {
                        if (c.type != "IDAT") continue;
                        EXPECT_LE(c.data.size(), png::kDataPiece);
                    }
                }
}

TEST(PngWriter, BandedRowsRefuseAPalette) {
    png::Header h;
    h.width = h.height = 4;
    h.color_type = png::ColorType::Palette;
    // The reader writes nothing, as the call is expected to be refused for its colour type.
    auto r = png::encode_png_in_bands(h, [](std::uint32_t, std::uint8_t*) {}, 1, png::RowFilter::Adaptive);
    ASSERT_FALSE(r.ok());
}

// The display form: RGB whenever every pixel is opaque, RGBA otherwise, 8 bits from any
// layout, pixels exact, also across several bands.
TEST(PngEncode, DisplayPngKeepsAlphaOnlyWhereItShows) {
    const PixelImage opaque = plasma(700, 800);
    PixelImage one_translucent = opaque;
    // The changed byte is the last of the image, alpha 254 in the bottom right pixel, so a search
    // for transparency that stops early would miss it.
    one_translucent.data[(std::size_t(799) * 700 + 699) * 4 + 3] = 254;
    PixelImage grey{40, 30, Layout::L16, {}};
    PixelImage grey_alpha{40, 30, Layout::LA8, {}};
    for (int i = 0; i < 40 * 30; ++i) {
        const std::uint16_t v = static_cast<std::uint16_t>(i * 50);
        grey.data.push_back(static_cast<std::uint8_t>(v));
        grey.data.push_back(static_cast<std::uint8_t>(v >> 8));
        grey_alpha.data.push_back(static_cast<std::uint8_t>(i));
        // Alpha runs from 0 to 199, so no pixel is opaque.
        grey_alpha.data.push_back(static_cast<std::uint8_t>(i % 200));
    }
    const struct {
        const char* name;
        PixelImage image;
        int colour_type;
    } cases[] = {
        {"opaque RGBA8", opaque, 2},
        {"RGBA8 with one translucent pixel", one_translucent, 6},
        {"RGB8", to_rgb8(opaque), 2},
        {"L16", grey, 2},
        {"LA8 translucent", grey_alpha, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = encode_display_png(c.image);
        ASSERT_TRUE(r.ok()) << r.error();
        const auto ihdr = chunks_of(*r, "IHDR").at(0).data;
        EXPECT_EQ(ihdr[8], 8);
        EXPECT_EQ(ihdr[9], c.colour_type);
        // The source is first brought to 8-bit RGBA, so the 16-bit grey case compares the reduced
        // values and not the original ones.
        EXPECT_EQ(testing::decode_png(*r).data, to_rgba8(c.image).data);
    }
}

// A sink that refuses once it holds more than `limit` bytes, like a size budget.
class LimitSink final : public png::ByteSink {
public:
    explicit LimitSink(std::size_t limit) : limit_(limit) {}
    Result<void> write(const std::uint8_t* d, std::size_t n) override {
        // The size is tested before the bytes are added, so while checking is on the sink never
        // holds more than its limit. With 4000 bytes held and a limit of 5000, a piece of 1001 is
        // refused whole.
        if (checking && bytes.size() + n > limit_) return err("PNG candidate is already larger");
        bytes.insert(bytes.end(), d, d + n);
        return {};
    }
    // Ends the limit once the rows are written, so what is still to be flushed is accepted even
    // above it.
    void rows_done() override { checking = false; }
    std::vector<std::uint8_t> bytes;
    bool checking = true;

private:
    std::size_t limit_;
};

TEST(PngWriter, SinkRefusalStopsTheWriteWithItsText) {
    // Noise hardly compresses, so 300 * 300 pixels are sure to pass the limit of 5000 bytes.
    const PixelImage img = testing::noise(300, 300);
    LimitSink small(5000);
    auto r = write_png_image(small, img, 100);
    ASSERT_FALSE(r.ok());
    // The sink's own message must come through unchanged, so a caller can tell a refusal from
    // other failures.
    EXPECT_EQ(r.error(), "PNG candidate is already larger");
    EXPECT_LE(small.bytes.size(), 5000u);

    LimitSink roomy(1 << 30);
    ASSERT_TRUE(write_png_image(roomy, img, 100).ok());
    EXPECT_FALSE(roomy.checking) << "rows_done is called before the final flush";
    auto plain = encode_image(img, "png", 100);
    // Writing through a sink and encoding to memory must give the same bytes.
    EXPECT_EQ(roomy.bytes, *plain);
}

TEST(PngWriter, ChunksCarryValidCrcAndIdatPiecesAreBounded) {
    const PixelImage img = testing::noise(400, 400);  // incompressible: several IDAT chunks
    auto r = encode_image(img, "png", 100);
    ASSERT_TRUE(r.ok());
    const auto& f = *r;
    ASSERT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    std::size_t idats = 0;
    std::string last;
    // Walks the chunks by their own lengths, starting after the 8-byte signature. A wrong length
    // would put every later read in the wrong place.
    for (std::size_t i = 8; i < f.size();) {
        const std::uint32_t len = testing::be32(&f[i]);
        // The checksum covers the 4-byte type and the data. It is stored right after them, at i +
        // 8 + len.
        const uLong crc = crc32(0, &f[i + 4], len + 4);
        EXPECT_EQ(testing::be32(&f[i + 8 + len]), crc);
        last = std::string(f.begin() + i + 4, f.begin() + i + 8);
        if (last == "IDAT") {
            ++idats;
            EXPECT_LE(len, png::kDataPiece);
        }
        // Length, type and checksum add 12 bytes to the data, so an empty chunk moves the position
        // by 12.
        i += 12 + len;
    }
    // More than one data chunk is needed, or the limit on their size would not have been put to
    // the test.
    EXPECT_GT(idats, 1u);
    EXPECT_EQ(last, "IEND");
}

// A called-off encode stops inside the encoder (between rows, bands or passes) with the
// cancel text; the same encode with the flag down succeeds.
TEST(CalledOffEncodes, StopWithTheCancelText) {
    const PixelImage img = plasma(640, 480);
    png::Header h;
    h.width = img.width;
    h.height = img.height;
    h.color_type = png::ColorType::RGBA;
    // The header asks for RGBA and the image already is, so rows are copied unchanged. The lambda
    // refers to img, which lives to the end of the test.
    const png::RowReader rows = [&](std::uint32_t y, std::uint8_t* out) {
        std::copy_n(img.data.data() + std::size_t{y} * img.row_bytes(), img.row_bytes(), out);
    };
    struct Case {
        const char* name;
        std::function<Result<std::vector<std::uint8_t>>()> encode;
    } cases[] = {
        {"webp", [&] { return encode_image(img, "webp", 80); }},
        {"png", [&] { return encode_image(img, "png", 100); }},
        {"png bands", [&] { return png::encode_png_in_bands(h, rows, 6, png::RowFilter::Adaptive, 16); }},
    };
    for (const auto& c : cases) {
        // Each case gets a new flag, since the one before it was left raised. The scope is
        // declared after the flag and so ends first, and never refers to a flag that is gone.
        cancel::Flag flag;
        const cancel::Scope scope(&flag);
        // Succeeding once with the flag down shows that the later failure comes from the cancel
        // and not from the input.
        auto whole = c.encode();
        ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error();
        // The flag goes up before the encode starts, so the result does not depend on timing or
        // threads.
        flag.raise();
        auto stopped = c.encode();
        ASSERT_FALSE(stopped.ok()) << c.name;
        EXPECT_EQ(stopped.error(), cancel::kCancelledText) << c.name;
    }
}

}  // namespace
}  // namespace quorvex::engine
