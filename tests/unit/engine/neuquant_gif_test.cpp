/*
 * Checks colour reduction and GIF output in three stages: the trained palette and its lookup, the
 * builder that turns RGBA pixels into an indexed frame, and the writer that turns frames into a
 * file. Palette quality is judged by mapping pixels through the lookup and comparing them with the
 * source, and the lookup itself against a plain search over the entries. The written file is read
 * back with giflib from memory, so the test sees what an independent reader makes of it. The
 * writer expects its calls in order: create, loop count, frames, finish.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "encode_support.h"
#include "engine/codec/gif_write.h"
#include "engine/pixels/neuquant.h"

namespace quorvex::engine {
namespace {

// Works over all bytes, alpha included, and b must be at least as long as a. A mean squared error
// of 65.025 gives 65025 / 65.025 = 1000, so 30 dB. Equal inputs would divide by zero, so they get
// the fixed value 99.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = se / a.size();
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(NeuQuant, ExactSizeValidIndicesAndQuality) {
    const PixelImage img = testing::plasma(1200, 800);
    // Sample factor 10 as the palette PNG uses it; 1 (every pixel) as the still GIF does.
    for (auto [n, factor] : {std::pair{64, 10}, {139, 10}, {256, 10}, {256, 1}}) {
        // The second argument counts bytes, not pixels: four for each pixel.
        const NeuQuant nq(img.data.data(), img.data.size(), n, factor);
        ASSERT_EQ(nq.size(), n);
        EXPECT_EQ(nq.rgb_palette().size(), std::size_t(n) * 3);
        std::vector<std::uint8_t> mapped(img.data.size());
        for (std::size_t i = 0; i < img.data.size(); i += 4) {
            const int idx = nq.index_of(&img.data[i]);
            ASSERT_GE(idx, 0);
            ASSERT_LT(idx, n);
            const auto& c = nq.color(idx);
            std::copy(c.begin(), c.end(), mapped.begin() + i);
        }
        const double p = psnr(mapped, img.data);
        // The floor is higher when every pixel is sampled. The 139-colour run has no floor and
        // checks just the size and the index range.
        if (n == 256) EXPECT_GE(p, factor == 1 ? 30.0 : 29.5) << "factor " << factor;
        if (n == 64) EXPECT_GE(p, 24.0);
    }
}

TEST(NeuQuant, LookupFindsTheNearestEntryAndLearnsAlpha) {
    // Two-colour source, half transparent: both colours must be in the palette exactly.
    std::vector<std::uint8_t> px;
    // Odd steps add opaque red and even steps clear green, 2000 pixels of each, so the two colours
    // differ strongly in alpha as well.
    for (int i = 0; i < 4000; ++i) {
        if (i % 2) px.insert(px.end(), {200, 30, 30, 255});
        else px.insert(px.end(), {10, 200, 90, 0});
    }
    const NeuQuant nq(px.data(), px.size(), 16, 1);
    const auto& a = nq.color(nq.index_of(200, 30, 30, 255));
    const auto& b = nq.color(nq.index_of(10, 200, 90, 0));
    EXPECT_NEAR(a[0], 200, 2);
    EXPECT_NEAR(a[3], 255, 2);
    EXPECT_NEAR(b[1], 200, 2);
    EXPECT_NEAR(b[3], 0, 2);
    // Brute force agrees with the indexed search on arbitrary queries.
    for (int q = 0; q < 500; ++q) {
        // The multipliers are odd, so each channel runs through all 256 values before it repeats,
        // each in its own order.
        const std::uint8_t r = q * 37 % 256, g = q * 91 % 256, bl = q * 13 % 256, al = q * 53 % 256;
        int best = 1 << 30;
        for (int i = 0; i < nq.size(); ++i) {
            const auto& c = nq.color(i);
            // The distance is the sum of the absolute differences over four channels, alpha
            // weighing as much as a colour.
            best = std::min(best, std::abs(c[0] - r) + std::abs(c[1] - g) + std::abs(c[2] - bl) + std::abs(c[3] - al));
        }
        const auto& c = nq.color(nq.index_of(r, g, bl, al));
        // Distances are compared, not indices, because two entries can be equally near and either
        // is a right answer.
        EXPECT_EQ(std::abs(c[0] - r) + std::abs(c[1] - g) + std::abs(c[2] - bl) + std::abs(c[3] - al), best);
    }
}

TEST(GifFrameBuilder, ExactPaletteUpTo256ColoursWithTransparency) {
    std::vector<std::uint8_t> px;
    // Red equals the pixel number, so these are 255 distinct colours, and one more entry for
    // transparency just fills the 256 that a GIF table can hold.
    for (int i = 0; i < 255; ++i) px.insert(px.end(), {std::uint8_t(i), 3, 4, std::uint8_t(i == 7 ? 1 : 255)});
    px.insert(px.end(), {9, 9, 9, 0});  // 256th colour: the transparent one
    const GifFrame f = gif_frame_from_rgba(px.data(), 16, 16, 1);
    ASSERT_TRUE(f.transparent.has_value());
    EXPECT_EQ(f.palette.size(), 256u * 3);
    for (int i = 0; i < 255; ++i) {
        const std::uint8_t* c = &f.palette[f.indices[i] * 3];
        EXPECT_EQ(c[0], i);  // alpha 1 counts as opaque: colour kept
        EXPECT_NE(f.indices[i], *f.transparent);
    }
    EXPECT_EQ(f.indices[255], *f.transparent);
}

TEST(GifFrameBuilder, ManyColoursUseNeuQuantWithAReservedTransparentEntry) {
    PixelImage img = testing::plasma(64, 64);
    for (int i = 0; i < 64; ++i) img.data[i * 4 + 3] = 0;  // first row transparent
    const GifFrame f = gif_frame_from_rgba(img.data.data(), 64, 64, 10);
    ASSERT_TRUE(f.transparent.has_value());
    EXPECT_EQ(*f.transparent, 255);
    EXPECT_EQ(f.palette.size(), 256u * 3);
    // The first 64 indices are the first row. The equality tests both ways: clear pixels get entry
    // 255, and no opaque pixel may use it.
    for (int i = 0; i < 64 * 64; ++i) EXPECT_EQ(f.indices[i] == 255, i < 64) << i;

    const PixelImage opaque = testing::plasma(64, 64);
    const GifFrame g = gif_frame_from_rgba(opaque.data.data(), 64, 64, 10);
    EXPECT_FALSE(g.transparent.has_value());
    EXPECT_EQ(g.palette.size(), 256u * 3);
}

// Read callback for giflib. UserData points to a pair of next byte and bytes left, which each call
// moves forward. Near the end it hands out fewer bytes than asked and then 0, so a truncated file
// shows up as a read error.
int read_mem(GifFileType* g, GifByteType* buf, int n) {
    auto* src = static_cast<std::pair<const std::uint8_t*, std::size_t>*>(g->UserData);
    const int k = static_cast<int>(std::min<std::size_t>(n, src->second));
    std::memcpy(buf, src->first, k);
    src->first += k;
    src->second -= k;
    return k;
}

TEST(GifWriter, LoopBlockControlsAndInterlacedLines) {
    auto w = GifWriter::create(5, 11, {0, 0, 0, 255, 255, 255});
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_loop(3).ok());
    GifFrame f;
    f.width = 5;
    f.height = 11;
    f.palette = {0, 0, 0, 10, 20, 30, 40, 50, 60};  // 3 entries: padded to 4
    // Each row has one value, 0, 1, 2, 0 and so on, so a row put in the wrong place by interlacing
    // changes the index list.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 5; ++x) f.indices.push_back(static_cast<std::uint8_t>(y % 3));
    f.transparent = 0;
    f.delay = 7;
    f.disposal = 2;
    f.interlaced = true;
    ASSERT_TRUE(w->write_frame(f).ok());
    // The second frame reuses the same pixels in plain order with another disposal, so the checks
    // below can tell the two frames apart.
    f.interlaced = false;
    f.disposal = 1;
    ASSERT_TRUE(w->write_frame(f).ok());
    auto bytes = w->finish();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "GIF89a");

    // The pair is the reader's position, so it must live as long as giflib reads from it.
    std::pair<const std::uint8_t*, std::size_t> src{bytes->data(), bytes->size()};
    int e = 0;
    GifFileType* g = DGifOpen(&src, read_mem, &e);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    ASSERT_EQ(g->ImageCount, 2);
    EXPECT_EQ(g->SColorMap->ColorCount, 2);
    bool loop = false;
    for (int i = 0; i < g->SavedImages[0].ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = g->SavedImages[0].ExtensionBlocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && !std::memcmp(b.Bytes, "NETSCAPE2.0", 11)) {
            // The loop count sits in the sub-block after the name, as a marker byte and a
            // little-endian number: 3 is stored as 3, 0.
            const ExtensionBlock& sub = g->SavedImages[0].ExtensionBlocks[i + 1];
            EXPECT_EQ(sub.Bytes[1] | (sub.Bytes[2] << 8), 3);
            loop = true;
        }
    }
    EXPECT_TRUE(loop);
    for (int k = 0; k < 2; ++k) {
        const SavedImage& s = g->SavedImages[k];
        EXPECT_EQ(s.ImageDesc.Interlace, k == 0);
        EXPECT_EQ(s.ImageDesc.ColorMap->ColorCount, 4);
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(g, k, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, 7);
        EXPECT_EQ(gcb.DisposalMode, k == 0 ? 2 : 1);
        EXPECT_EQ(gcb.TransparentColor, 0);
        // giflib's reader puts interlaced lines back in place: the rows must match.
        EXPECT_EQ(std::vector<std::uint8_t>(s.RasterBits, s.RasterBits + 55), f.indices) << "frame " << k;
    }
    DGifCloseFile(g, &e);
}

TEST(GifWriter, RejectsFramesThatDoNotFit) {
    auto w = GifWriter::create(4, 4);
    ASSERT_TRUE(w.ok());
    GifFrame f;
    f.width = 4;
    f.height = 4;
    // A 4 x 4 frame needs 16 indices, so 15 is one short.
    f.indices.assign(15, 0);
    f.palette = {0, 0, 0};
    EXPECT_FALSE(w->write_frame(f).ok());
}

}  // namespace
}  // namespace quorvex::engine
