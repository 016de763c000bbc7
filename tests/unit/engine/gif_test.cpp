/*
 * Builds GIFs in memory with make_gif and reads them at three levels: gif::Reader returns raw
 * palette indices, gif::Composer draws them onto a running canvas, and decode_image_bytes yields a
 * still. Both readers are pulled with next_frame, which returns an error, a frame, or a success
 * without a value once the frames run out. Canvases are turned into letter strings so they can be
 * compared with hand-worked results. The last test also changes the decoded-frame cap, which is
 * shared state, and puts the default back before asserting.
 */
#include <gtest/gtest.h>

#include "engine/animation/webp_anim.h"
#include "engine/codec/decode.h"
#include "engine/codec/gif_read.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;
using testing::GifFrame;

// Palette: 0 red, 1 green, 2 blue, 3 white.
const std::vector<std::uint8_t> kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

// Transparent index -1 means the frame has none. The delay is fixed at 7 hundredths of a second,
// which the composer test expects back as 70/1 milliseconds.
GifFrame frame(std::uint16_t l, std::uint16_t t, std::uint16_t w, std::uint16_t h, std::vector<std::uint8_t> idx,
               int disposal, int transparent = -1) {
    GifFrame f;
    f.left = l;
    f.top = t;
    f.width = w;
    f.height = h;
    f.indices = std::move(idx);
    f.disposal = disposal;
    f.transparent = transparent;
    f.delay_cs = 7;
    return f;
}

// Canvas as letters: R G B W, T for transparent.
std::string letters(const PixelImage& c) {
    // The order of the tests matters: alpha comes first so that the colour under a transparent
    // pixel is ignored, and white comes before red because both have 255 in the red channel.
    std::string s;
    for (std::size_t i = 0; i < c.data.size(); i += 4) {
        const std::uint8_t* p = c.data.data() + i;
        if (p[3] == 0) s += 'T';
        else if (p[0] == 255 && p[1] == 255) s += 'W';
        else if (p[0] == 255) s += 'R';
        else if (p[1] == 255) s += 'G';
        else if (p[2] == 255) s += 'B';
        else s += '?';
    }
    return s;
}

TEST(GifComposer, DisposalTransparencyAndClipping) {
    const ByteVec gif = testing::make_gif(4, 2, kPalette,
                                          {
                                              frame(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0), 1),
                                              frame(1, 0, 2, 1, {1, 1}, 3),  // restore to before
                                              frame(2, 1, 2, 1, {2, 2}, 2),  // clear to transparent
                                              frame(0, 1, 2, 1, {3, 1}, 0, 1),  // index 1 is transparent
                                              frame(3, 0, 2, 1, {2, 2}, 0),  // clipped at the right edge
                                          },
                                          3);
    auto c = gif::Composer::open(gif);
    ASSERT_TRUE(c.ok()) << c.error();
    // Hand-computed canvases after each frame, rows joined.
    const char* want[] = {"RRRRRRRR", "RGGRRRRR", "RRRRRRBB", "RRRRWRTT", "RRRBWRTT"};
    // A frame's disposal takes effect only when the next one is drawn, so each string shows the
    // canvas before it. Green in frame 2 is undone before frame 3, and the blue pair of frame 3
    // becomes TT in frame 4. There index 3 paints W, while transparent index 1 leaves the R
    // beneath. Frame 5 is two wide at x = 3, so only one B lands on the canvas.
    for (const char* w : want) {
        auto f = c->next_frame();
        ASSERT_TRUE(f.ok()) << f.error();
        ASSERT_TRUE(f->has_value());
        EXPECT_EQ(letters((*f)->canvas), w);
        EXPECT_EQ((*f)->delay_numerator, 70u);
        EXPECT_EQ((*f)->delay_denominator, 1u);
    }
    // Running out of frames after at least one has been read is a success with no value, not an
    // error.
    auto end = c->next_frame();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(c->reader().loop_count(), 3);
}

TEST(GifReader, RawFramesKeepPalettesControlsAndDisplayRowOrder) {
    // 1 x 16 interlaced frame whose row y has index y, with its own 16-colour palette.
    GifFrame f = frame(0, 0, 1, 16, {}, 2, 5);
    // GIF interlacing stores 16 rows in the order 0, 8, 4, 12, 2, 6, 10, 14 and then the odd rows.
    // A reader that returned rows as stored would give index 8 at row 1.
    for (std::uint8_t y = 0; y < 16; ++y) f.indices.push_back(y);
    f.interlace = true;
    // Entry i has red i * 16, so a colour identifies its index: 32 is entry 2 and 240 is entry 15.
    for (int i = 0; i < 16; ++i) f.local_palette.insert(f.local_palette.end(), {std::uint8_t(i * 16), 0, 0});
    f.delay_cs = 25;
    const ByteVec gif = testing::make_gif(1, 16, kPalette, {f, frame(0, 0, 1, 1, {3}, 0)}, 0);

    auto r = gif::Reader::open(gif);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->screen_width(), 1);
    EXPECT_EQ(r->screen_height(), 16);
    // Guards the access to entry 3 below; the palette may be longer than the four colours
    // supplied.
    ASSERT_GE(r->global_palette().size(), 4u);
    EXPECT_EQ(r->global_palette()[3], (gif::Rgb{255, 255, 255}));
    auto first = r->next_frame();
    ASSERT_TRUE(first.ok()) << first.error();
    const gif::RawFrame& a = **first;
    EXPECT_TRUE(a.interlaced);
    EXPECT_TRUE(a.local_palette);
    EXPECT_EQ(a.palette.size(), 16u);
    EXPECT_EQ(a.palette[2], (gif::Rgb{32, 0, 0}));
    EXPECT_EQ(a.control.disposal, 2);
    EXPECT_EQ(a.control.transparent_index, 5);
    EXPECT_EQ(a.control.delay_cs, 25);
    EXPECT_EQ(r->loop_count(), 0);
    ASSERT_EQ(a.indices.size(), 16u);
    for (std::uint8_t y = 0; y < 16; ++y) EXPECT_EQ(a.indices[y], y) << "row " << int(y);
    auto second = r->next_frame();
    ASSERT_TRUE(second.ok());
    // Without a local palette the frame reports the global one, and the control values of the
    // first frame do not carry over: its transparent index 5 is back to -1.
    EXPECT_FALSE((*second)->local_palette);
    EXPECT_EQ((*second)->palette.size(), 4u);
    EXPECT_EQ((*second)->control.transparent_index, -1);

    // Composed: rows in display order, the transparent index left as the canvas was.
    auto c = gif::Composer::open(gif);
    ASSERT_TRUE(c.ok());
    auto cf = c->next_frame();
    ASSERT_TRUE(cf.ok());
    const PixelImage& canvas = (*cf)->canvas;
    // The canvas is one pixel wide, so row y starts at byte y * 4. Row 3 has red 3 * 16 = 48, and
    // row 5 uses the transparent index, so its alpha stays 0.
    EXPECT_EQ(canvas.data[3 * 4], 48);
    EXPECT_EQ(canvas.data[5 * 4 + 3], 0);
    EXPECT_EQ(canvas.data[15 * 4], 240);
}

TEST(GifReader, NoImageAndOutOfPaletteIndices) {
    const ByteVec empty = testing::make_gif(4, 4, kPalette, {});
    auto img = decode_image_bytes(empty);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "file does not contain any image data");
    // Opening succeeds because the header is valid; the missing image is reported by the first
    // next_frame.
    auto r = gif::Reader::open(empty);
    ASSERT_TRUE(r.ok());
    auto f = r->next_frame();
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), "file does not contain any image data");

    // A 2-entry local palette with index 3: the canvas keeps its pixel.
    GifFrame base = frame(0, 0, 2, 1, {0, 0}, 1);
    GifFrame over = frame(0, 0, 2, 1, {1, 3}, 1);
    // Index 1 is white in this palette and index 3 lies outside it. The first pixel is painted W,
    // and the second keeps the red of the base frame; index 3 must not fall back to the global
    // palette, where it is white.
    over.local_palette = {0, 0, 0, 255, 255, 255};
    const ByteVec two = testing::make_gif(2, 1, kPalette, {base, over});
    auto c = gif::Composer::open(two);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->next_frame().ok());
    auto second = c->next_frame();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(letters((*second)->canvas), "WR");
}

// The frame census walks blocks without decoding, so the total cap on decoded frames is
// checked before any frame is read; a still decode needs only the first frame.
TEST(GifReader, TotalFrameCapIsCheckedBeforeDecoding) {
    GifFrame full = frame(0, 0, 8, 6, std::vector<std::uint8_t>(48, 1), 1);
    full.local_palette = {0, 0, 0, 255, 255, 255};
    GifFrame small = frame(2, 2, 2, 2, {0, 1, 2, 3}, 2, 0);
    GifFrame laced = frame(1, 1, 4, 3, std::vector<std::uint8_t>(12, 2), 3);
    laced.interlace = true;
    const ByteVec gif = testing::make_gif(8, 6, kPalette, {full, small, laced}, 0);
    const gif::Census c = gif::census(gif);
    EXPECT_EQ(c.frames, 3u);
    // Counts each frame's own rectangle, 8 x 6, 2 x 2 and 4 x 3, 64 pixels in all, not the full
    // canvas three times.
    EXPECT_EQ(c.frame_pixels, 48u + 4 + 12);
    // Every shorter prefix of the file must still give a census, and never more than the three
    // real frames.
    for (std::size_t len = 0; len < gif.size(); ++len) {
        const gif::Census part = gif::census(Bytes(gif.data(), len));
        EXPECT_LE(part.frames, 3u);
    }

    // The reader counts four bytes for each pixel of the frames themselves, so 64 * 4 = 256 is
    // just enough and 255 is refused.
    set_animation_frame_cap(64 * 4);
    EXPECT_TRUE(gif::Reader::open(gif).ok());
    set_animation_frame_cap(64 * 4 - 1);
    auto raw = gif::Reader::open(gif);
    // The composer yields a full canvas per frame, so it needs 3 * 48 * 4 = 576 bytes. One byte
    // less refuses the whole animation but still allows opening for the first frame only.
    set_animation_frame_cap(3 * 48 * 4);
    const bool composed_at_cap = gif::Composer::open(gif).ok();
    set_animation_frame_cap(3 * 48 * 4 - 1);
    auto composed = gif::Composer::open(gif);
    const bool first_only = gif::Composer::open(gif, true).ok();
    auto still = decode_image_bytes(gif);
    // The cap outlives this test, so the outcomes are kept in locals and asserted only after it is
    // restored; an ASSERT that returned earlier would leave later tests with a tiny cap.
    set_animation_frame_cap(kAnimationFrameCap);

    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(), kAnimationFrameCapText);
    EXPECT_TRUE(composed_at_cap);
    ASSERT_FALSE(composed.ok());
    EXPECT_EQ(composed.error(), kAnimationFrameCapText);
    EXPECT_TRUE(first_only);
    ASSERT_TRUE(still.ok()) << still.error();
    // The first frame fills the canvas with index 1, which is white in its local palette but green
    // in the global one.
    EXPECT_EQ(letters(*still), std::string(48, 'W'));
}

}  // namespace
}  // namespace quorvex::engine
