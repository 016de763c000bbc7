/*
 * Exercises GIF writing at three levels: encoding RGBA frames into a new file, rewriting the
 * palettes of an existing file, and choosing which operation answers a compression request. Small
 * helpers build flat images, painted rectangles and indexed frames with known contents. Output
 * bytes are mostly parsed back with read_gif, which exposes header fields and indices, or drawn
 * with anim_test::composed, which gives the canvas after each frame. The routing tests swap the
 * real operations for recorded ones, so a decision can be checked from the call log and from the
 * fill byte of the answer. Two tests also need external programs under /usr/bin.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "animation_size/gif_frames.h"
#include "animation_support.h"
#include "engine/animation/gif_reencode.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"
#include "engine/pixels/posterize.h"

namespace quorvex::engine {
namespace {

using anim_test::read_gif;
using anim_test::settings;
using testing::ByteVec;

// Builds the image by appending one RGBA quadruple per pixel, so data holds w * h * 4 bytes with
// no row padding. The size_t cast keeps the pixel count from wrapping in 32 bits.
PixelImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a = 255) {
    PixelImage img{w, h, Layout::RGBA8, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) img.data.insert(img.data.end(), {r, g, b, a});
    return img;
}

// Overwrites four bytes per pixel, alpha included, with no blending. There is no bounds check: the
// rectangle must lie inside an RGBA8 image, or the copy writes past the row or the buffer.
void fill_rect(PixelImage& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
               std::array<std::uint8_t, 4> c) {
    for (std::uint32_t y = y0; y < y0 + h; ++y)
        for (std::uint32_t x = x0; x < x0 + w; ++x) std::memcpy(&img.data[(std::size_t(y) * img.width + x) * 4], c.data(), 4);
}

// Pairs image i with start time i in milliseconds. The loop runs over images, so starts must have
// at least as many entries. Both vectors are taken by value, which lets the images be moved out
// while a caller's own vector stays intact.
std::vector<AnimationFrame> frames_of(std::vector<PixelImage> images, std::vector<std::int32_t> starts) {
    std::vector<AnimationFrame> out;
    for (std::size_t i = 0; i < images.size(); ++i) out.push_back({std::move(images[i]), starts[i]});
    return out;
}

// Checks both sides of each quality threshold, 34/35 and 64/65. The table size is the cube plus
// one transparent entry, rounded up to a power of two: 27 + 1 gives 32, 64 + 1 gives 128 and 216 +
// 1 gives 256.
TEST(GifFrameEncoder, CubePaletteFollowsQuality) {
    struct Case {
        std::uint8_t quality;
        int levels;
        std::size_t table;
    } cases[] = {{0, 3, 32}, {34, 3, 32}, {35, 4, 128}, {64, 4, 128}, {65, 6, 256}, {100, 6, 256}};
    for (const Case& c : cases) {
        EXPECT_EQ(gif_cube_levels(c.quality), c.levels) << int(c.quality);
        auto gif = encode_gif_frames(frames_of({solid(4, 4, 10, 200, 90)}, {0}), 100, 0, c.quality, false);
        ASSERT_TRUE(gif.ok()) << gif.error();
        const auto info = read_gif(*gif);
        EXPECT_EQ(info.global_colors, c.table) << int(c.quality);
        ASSERT_EQ(info.frames.size(), 1u);
        // The transparent entry follows the cube and is declared even when unused.
        EXPECT_EQ(info.frames[0].control.transparent_index, c.levels * c.levels * c.levels);
        EXPECT_FALSE(info.frames[0].local_palette);
    }
    // Three levels give 27 colours plus the extra entry, so 28 entries of three bytes. Blue varies
    // fastest, which is why the first nine bytes step through blue alone.
    const auto pal = gif_cube_palette(3);
    ASSERT_EQ(pal.size(), 28u * 3);
    // Blue level steps through 0, 127, 255; the last entry is black.
    EXPECT_EQ(std::vector<int>(pal.begin(), pal.begin() + 9), (std::vector<int>{0, 0, 0, 0, 0, 127, 0, 0, 255}));
    EXPECT_EQ(std::vector<int>(pal.end() - 6, pal.end()), (std::vector<int>{255, 255, 255, 0, 0, 0}));
    // Byte 5 is the blue of entry 1. With four levels the step is 255 / 3 = 85.
    EXPECT_EQ(gif_cube_palette(4)[5], 85);
}

// Quality 70 uses six levels spaced 51 apart, so grey 100 falls between 51 and 102 and single
// pixels can't match it exactly. The test therefore averages the red channel over the canvas and
// allows a difference of 12.
TEST(GifFrameEncoder, DitheredColoursComeBackClose) {
    // A flat mid grey dithers into neighbouring levels; the average stays close.
    auto gif = encode_gif_frames(frames_of({solid(16, 16, 100, 100, 100)}, {0}), 100, 0, 70, false);
    ASSERT_TRUE(gif.ok()) << gif.error();
    const auto canvases = anim_test::composed(*gif);
    ASSERT_EQ(canvases.size(), 1u);
    double sum = 0;
    for (std::size_t i = 0; i < canvases[0].data.size(); i += 4) sum += canvases[0].data[i];
    // 256 is the pixel count of the 16x16 canvas.
    EXPECT_NEAR(sum / 256, 100, 12);
}

// Start times are rounded to hundredths before subtracting, so rounding errors don't pile up. For
// 33 to 66 ms that is 7 - 3 = 4, although the 33 ms gap alone would round to 3. The three delays 3
// + 4 + 3 add up to the full 100 ms.
TEST(GifFrameEncoder, DelaysFollowStartTimes) {
    EXPECT_EQ(gif_frame_delay(0, 33), 3);
    EXPECT_EQ(gif_frame_delay(33, 66), 4);
    EXPECT_EQ(gif_frame_delay(66, 100), 3);
    EXPECT_EQ(gif_frame_delay(0, 4), 1);   // shorter than 5 ms
    EXPECT_EQ(gif_frame_delay(0, 0), 1);
    // The delay field of a GIF is 16 bits wide, so a longer gap is clamped to 65535 instead of
    // wrapping.
    EXPECT_EQ(gif_frame_delay(0, 2147483647), 65535);
    std::vector<PixelImage> imgs;
    // Blue values 0, 100 and 200 make each frame differ from the one before it.
    for (int i = 0; i < 3; ++i) imgs.push_back(solid(4, 4, 0, 0, i * 100));
    // The value 100 is the end time of the animation. It closes the last frame, whose delay runs
    // from 66 to 100 and comes out as 3.
    auto gif = encode_gif_frames(frames_of(imgs, {0, 33, 66}), 100, 0, 80, false);
    ASSERT_TRUE(gif.ok()) << gif.error();
    const auto info = read_gif(*gif);
    ASSERT_EQ(info.frames.size(), 3u);
    EXPECT_EQ(info.frames[0].control.delay_cs, 3);
    EXPECT_EQ(info.frames[1].control.delay_cs, 4);
    EXPECT_EQ(info.frames[2].control.delay_cs, 3);
}

// An opaque frame after an opaque one stores just the changed rectangle and leaves the canvas in
// place (disposal 1). A frame with transparency is written whole and cleared afterwards (disposal
// 2), because a transparent pixel can't erase what is already drawn. The frame after it must be
// whole too, since the canvas was cleared.
TEST(GifFrameEncoder, DisposalAndRectangles) {
    PixelImage a = solid(8, 6, 255, 0, 0);
    // Pure red and blue are exact colours of the six-level cube used at quality 80, so dithering
    // doesn't disturb them and the pixels can be compared exactly.
    PixelImage half = a;
    half.data[3] = 127;  // one pixel of alpha 127 becomes transparent
    PixelImage b = a;
    fill_rect(b, 2, 3, 3, 2, {0, 0, 255, 255});
    // a, a (identical), b (changed block), half (transparent), a (after transparency)
    auto gif = encode_gif_frames(frames_of({a, a, b, half, a}, {0, 10, 20, 30, 40}), 50, 0, 80, false);
    ASSERT_TRUE(gif.ok()) << gif.error();
    const auto info = read_gif(*gif);
    ASSERT_EQ(info.frames.size(), 5u);
    // One row per input frame. The second row is 1x1 because an identical frame still needs a
    // rectangle to carry its delay; the third is the painted block at (2, 3), 3 wide and 2 high.
    struct Want {
        int disposal, left, top, width, height;
    } want[] = {{1, 0, 0, 8, 6}, {1, 0, 0, 1, 1}, {1, 2, 3, 3, 2}, {2, 0, 0, 8, 6}, {1, 0, 0, 8, 6}};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& f = info.frames[i];
        EXPECT_EQ(f.control.disposal, want[i].disposal) << i;
        EXPECT_EQ(std::vector<int>({f.left, f.top, f.width, f.height}),
                  std::vector<int>({want[i].left, want[i].top, want[i].width, want[i].height}))
            << i;
    }
    // The composed result shows every frame as it was given.
    const auto canvases = anim_test::composed(*gif);
    ASSERT_EQ(canvases.size(), 5u);
    EXPECT_EQ(testing::rgba_at(canvases[2], 3, 4), (std::vector<int>{0, 0, 255, 255}));
    // Checks the neighbour of the transparent pixel at (0, 0), which must still be red. The next
    // check finds (0, 0) itself red again, so the last frame filled the hole.
    EXPECT_EQ(testing::rgba_at(canvases[3], 1, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(testing::rgba_at(canvases[4], 0, 0), (std::vector<int>{255, 0, 0, 255}));

    // The full-frames flag writes every frame whole with disposal 2.
    auto full = encode_gif_frames(frames_of({a, a}, {0, 10}), 20, 0, 80, true);
    ASSERT_TRUE(full.ok()) << full.error();
    for (const auto& f : read_gif(*full).frames) {
        EXPECT_EQ(f.control.disposal, 2);
        EXPECT_EQ(f.width, 8);
    }
}

// With full frames, the loop value counts total plays and the file stores one less: 3 becomes 2.
// One play writes no extension, as a stored 0 would mean endless looping. Without full frames the
// value is stored as given, and 70000 is clamped to the 16-bit maximum.
TEST(GifFrameEncoder, LoopExtension) {
    struct Case {
        std::int32_t loop;
        bool full;
        std::optional<std::uint16_t> repeat;
    } cases[] = {{0, true, 0}, {0, false, 0}, {1, true, std::nullopt}, {1, false, 1}, {3, true, 2}, {3, false, 3},
                 {70000, false, 65535}};
    for (const Case& c : cases) {
        auto gif = encode_gif_frames(frames_of({solid(2, 2, 0, 0, 0)}, {0}), 100, c.loop, 50, c.full);
        ASSERT_TRUE(gif.ok()) << gif.error();
        EXPECT_EQ(read_gif(*gif).loop, c.repeat) << c.loop << " " << c.full;
    }
}

// At the same size the bytes must come back unchanged. For a real resize a flat colour is used,
// because resampling equal pixels must give that same colour whatever the filter, so an exact
// comparison still holds.
TEST(GifFrameEncoder, ResizeFrameCopiesOrResamples) {
    PixelImage a = solid(10, 10, 9, 8, 7);
    auto same = resize_frame(a, 10, 10);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->data, a.data);
    auto smaller = resize_frame(a, 5, 3);
    ASSERT_TRUE(smaller.ok()) << smaller.error();
    EXPECT_EQ(smaller->width, 5u);
    EXPECT_EQ(smaller->height, 3u);
    EXPECT_EQ(testing::rgba_at(*smaller, 2, 1), (std::vector<int>{9, 8, 7, 255}));
}

// Global palette: 0 red, 1 green, 2 blue, 3 white.
const std::vector<std::uint8_t> kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

// Makes a frame from palette indices. idx must hold w * h entries in row order, and transparent =
// -1 means no transparent index. With no local palette set, the frame uses the global one.
// Disposal 1 keeps it on the canvas for the next frame.
testing::GifFrame raw_frame(std::uint16_t w, std::uint16_t h, std::vector<std::uint8_t> idx, int transparent = -1,
                            int delay_cs = 10) {
    testing::GifFrame f;
    f.width = w;
    f.height = h;
    f.indices = std::move(idx);
    f.transparent = transparent;
    f.delay_cs = delay_cs;
    f.disposal = 1;
    return f;
}

// Below 65 a channel snaps to 0, 127 or 255; from 65 to 99 it snaps to multiples of 85; at 100 it
// is kept. So red 200 becomes 255, then 170 (200 / 85 rounds to 2), then stays 200.
TEST(GifLosslessRewrite, PalettePrecisionByQuality) {
    testing::TempDir dir;
    const std::string c = dir.path("c.gif");
    // Needs ImageMagick's convert at this exact path; without it the test fails here and doesn't
    // skip.
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 32x32 xc:'rgb(200,100,30)' " + c));
    const ByteVec input = testing::read_file(c);
    struct Case {
        std::uint8_t quality;
        std::vector<int> first;
    } cases[] = {{64, {255, 127, 0}}, {65, {170, 85, 0}}, {99, {170, 85, 0}}, {100, {200, 100, 30}}};
    for (const Case& k : cases) {
        // Through the routing: manual, keep, unchanged size rewrites the palette.
        auto out = compress_image(input, "gif", settings("manual", k.quality, "keep", false));
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->ext, "gif");
        const auto info = read_gif(out->bytes);
        ASSERT_EQ(info.frames.size(), 1u);
        ASSERT_TRUE(info.frames[0].local_palette);
        const auto& p = info.frames[0].palette[0];
        EXPECT_EQ(std::vector<int>({p.r, p.g, p.b}), k.first) << int(k.quality);
        // The global table is the two-entry black pair no frame uses.
        EXPECT_EQ(info.global_colors, 2u);
    }
}

// The rewrite reserves entry 0 as black when a frame has a transparent index and merges equal
// colours after it. The indices must be remapped to match: 0, 1, 2, 3 become 1, 1, 2, 0.
TEST(GifLosslessRewrite, TransparencyAndDuplicates) {
    // Local palette: red, red again, green, blue (transparent index 3).
    testing::GifFrame f = raw_frame(4, 1, {0, 1, 2, 3}, 3);
    f.local_palette = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    const ByteVec input = testing::make_gif(4, 1, kPalette, {f, raw_frame(4, 1, {0, 3, 1, 2})});
    auto out = optimize_gif_lossless(input, 100);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto info = read_gif(*out);
    ASSERT_EQ(info.frames.size(), 2u);
    const auto& a = info.frames[0];
    EXPECT_EQ(a.control.transparent_index, 0);
    ASSERT_GE(a.palette.size(), 3u);
    EXPECT_EQ(a.palette[0], (gif::Rgb{0, 0, 0}));
    EXPECT_EQ(a.palette[1], (gif::Rgb{255, 0, 0}));
    EXPECT_EQ(a.palette[2], (gif::Rgb{0, 255, 0}));
    // Both reds share entry 1; the transparent pixel is entry 0.
    EXPECT_EQ(a.indices, (std::vector<std::uint8_t>{1, 1, 2, 0}));
    // The second frame is opaque and uses the global palette, so no transparent entry may appear.
    // Its pixel 1 had index 3, white. The colour is looked up through the new index, so the check
    // doesn't depend on entry order.
    const auto& b = info.frames[1];
    EXPECT_EQ(b.control.transparent_index, -1);
    EXPECT_EQ(b.palette[b.indices[1]], (gif::Rgb{255, 255, 255}));
    EXPECT_EQ(b.control.delay_cs, 10);
    EXPECT_EQ(b.control.disposal, 1);
    // Indices and palettes both changed, so equality is judged on the drawn canvas.
    EXPECT_EQ(anim_test::composed(input)[1].data, anim_test::composed(*out)[1].data);
}

// Index 7 has no colour in a two-entry table. It becomes 0 and so shows as red, instead of reading
// past the palette or failing the file. The entries keep their palette order even though the first
// pixel is green.
TEST(GifLosslessRewrite, IndexBeyondThePaletteGoesToEntryZero) {
    // Two palette entries (red, green), pixels 1, 0, 7, 1.
    const ByteVec input = anim_test::hand_gif(4, 1, {255, 0, 0, 0, 255, 0}, {1, 0, 7, 1});
    auto out = optimize_gif_lossless(input, 100);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto info = read_gif(*out);
    ASSERT_EQ(info.frames.size(), 1u);
    const auto& f = info.frames[0];
    EXPECT_EQ(f.indices, (std::vector<std::uint8_t>{1, 0, 0, 1}));
    EXPECT_EQ(f.palette[0], (gif::Rgb{255, 0, 0}));
    EXPECT_EQ(f.palette[1], (gif::Rgb{0, 255, 0}));
}

// Covers a missing extension, endless looping and a finite count. Missing and 0 must stay
// distinct, since the first plays once and the second forever.
TEST(GifLosslessRewrite, LoopSettingIsKept) {
    for (std::optional<std::uint16_t> loop : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0},
                                              std::optional<std::uint16_t>{5}}) {
        const ByteVec input = testing::make_gif(2, 1, kPalette, {raw_frame(2, 1, {0, 1})}, loop);
        auto out = optimize_gif_lossless(input, 100);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(read_gif(*out).loop, loop);
    }
}

TEST(GifLosslessRewrite, InterlacedFramesStayInterlacedAndIdentical) {
    // Nineteen rows split into interlace passes of 3, 2, 5 and 9 rows, so row counts that aren't a
    // multiple of eight are covered. The pattern shifts by three indices per row, so swapping
    // neighbouring rows changes the pixels.
    std::vector<std::uint8_t> idx(8 * 19);
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint8_t>((i / 8 * 3 + i % 8) % 4);
    testing::GifFrame f = raw_frame(8, 19, idx);
    f.interlace = true;
    const ByteVec input = testing::make_gif(8, 19, kPalette, {f, raw_frame(8, 19, std::vector<std::uint8_t>(152, 2))});
    auto out = optimize_gif_lossless(input, 100);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto info = read_gif(*out);
    ASSERT_EQ(info.frames.size(), 2u);
    EXPECT_TRUE(info.frames[0].interlaced);
    EXPECT_FALSE(info.frames[1].interlaced);
    const auto before = anim_test::composed(input), after = anim_test::composed(*out);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].data, after[i].data) << i;
    // Pillow reads the same pixels.
    testing::TempDir dir;
    testing::write_file(dir.path("in.gif"), input);
    testing::write_file(dir.path("out.gif"), *out);
    std::string same;
    // A second decoder guards against a mistake shared by the writer and the test reader. The
    // script prints the frame count as well as the comparison, so two empty lists can't pass as
    // equal.
    ASSERT_TRUE(testing::run("/usr/bin/python3 -c \"from PIL import Image, ImageSequence\nimport sys\n"
                             "a=[f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(Image.open(sys.argv[1]))]\n"
                             "b=[f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(Image.open(sys.argv[2]))]\n"
                             "print(len(a), a==b)\" " +
                                 dir.path("in.gif") + " " + dir.path("out.gif"),
                             same));
    EXPECT_EQ(same, "2 True\n");
}

// With neither a global nor a local table the indices have no colours, so the rewrite returns an
// error. The message is compared exactly, so changing its wording breaks this test.
TEST(GifLosslessRewrite, FrameWithoutPaletteIsRefused) {
    const ByteVec input = anim_test::hand_gif(2, 1, {}, {0, 0});
    auto out = optimize_gif_lossless(input, 100);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "GIF 缺少调色板");
}

// Without the fourth argument, settings asks for a result no larger than the input, so the size
// may be equal when the input itself is answered.
TEST(GifLosslessRewrite, LosslessKeepIsNeverLarger) {
    const ByteVec& input = anim_test::a_gif();
    auto out = compress_image(input, "gif", settings("lossless", 100, "keep"));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->ext, "gif");
    EXPECT_LE(out->bytes.size(), input.size());
    EXPECT_EQ(anim_test::composed(out->bytes).size(), 3u);
}

TEST(GifReencode, ChangedSquareBecomesItsRectangle) {
    // 32x32 frames doubled to 64x64; at quality 1 the blurred edges posterize away, so the
    // 5x5 square at (10, 15) becomes exactly 10x10 at (20, 30).
    PixelImage black = solid(32, 32, 0, 0, 0);
    // Frame b differs from a just in the white square. Entries 0 to 2 of the palette are all
    // black, so index 3 is the one visible colour.
    std::vector<std::uint8_t> a(32 * 32, 0), b = a;
    for (int y = 15; y < 20; ++y)
        for (int x = 10; x < 15; ++x) b[y * 32 + x] = 3;
    const std::vector<std::uint8_t> pal = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255};
    const ByteVec input = testing::make_gif(32, 32, pal, {raw_frame(32, 32, a, -1, 0), raw_frame(32, 32, b, -1, 0)}, 0);
    auto out = reencode_gif(input, 64, 64, 1);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto info = read_gif(*out);
    ASSERT_EQ(info.frames.size(), 2u);
    EXPECT_EQ(info.width, 64);
    const auto& f = info.frames[1];
    // Position and size both double with the canvas. A single blurred edge pixel surviving
    // posterization would widen this rectangle.
    EXPECT_EQ(std::vector<int>({f.left, f.top, f.width, f.height}), (std::vector<int>{20, 30, 10, 10}));
    EXPECT_EQ(f.control.disposal, 1);
    // Delays of 0 ms count 10 ms: one hundredth.
    EXPECT_EQ(info.frames[0].control.delay_cs, 1);
    EXPECT_EQ(info.loop, std::optional<std::uint16_t>(0));
}

// Transparency is decided from the pixels and not from the declared index. The first file declares
// index 0 as transparent but never uses it, so its frames count as opaque and the second shrinks
// to 1x1.
TEST(GifReencode, TransparentFramesAreWholeWithDisposal2) {
    const ByteVec input =
        testing::make_gif(4, 4, kPalette, {raw_frame(4, 4, std::vector<std::uint8_t>(16, 1), 0),
                                           raw_frame(4, 4, std::vector<std::uint8_t>(16, 1))});
    auto out = reencode_gif(input, 8, 8, 100);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto info = read_gif(*out);
    ASSERT_EQ(info.frames.size(), 2u);
    // Frame 1 has no transparent pixel after all (index 0 is unused), so it is opaque.
    EXPECT_EQ(info.frames[0].control.disposal, 1);
    EXPECT_EQ(info.frames[1].width, 1);  // identical opaque frame: 1x1

    std::vector<std::uint8_t> holes(16, 1);
    // These indices are the top left 2x2 block of a frame four pixels wide. Both frames are
    // identical, yet each must be written whole because of the hole.
    for (int i : {0, 1, 4, 5}) holes[i] = 0;  // a 2x2 hole stays fully transparent when doubled
    const ByteVec clear = testing::make_gif(4, 4, kPalette, {raw_frame(4, 4, holes, 0), raw_frame(4, 4, holes, 0)});
    auto cout = reencode_gif(clear, 8, 8, 100);
    ASSERT_TRUE(cout.ok()) << cout.error();
    for (const auto& f : read_gif(*cout).frames) {
        EXPECT_EQ(f.control.disposal, 2);
        EXPECT_EQ(f.width, 8);
        EXPECT_GE(f.control.transparent_index, 0);
    }
    // GIF stores width and height in 16 bits, so 65536 is one too many and is refused with a fixed
    // message.
    EXPECT_EQ(reencode_gif(input, 65536, 8, 80).error(), "GIF 尺寸不能超过 65535 像素");
}

// The level count never drops below 2 here, even at quality 0. With two levels, 100 and 30 go to 0
// and 200 goes to 255, while alpha 7 passes through. Quality 100 leaves the pixels alone.
TEST(GifReencode, PosterizeLevels) {
    EXPECT_EQ(posterize_levels(99), 252);
    EXPECT_EQ(posterize_levels(50), 79);
    EXPECT_EQ(posterize_levels(1), 2);
    EXPECT_EQ(posterize_levels(0), 2);
    PixelImage img = solid(1, 1, 100, 200, 30, 7);
    posterize_for_quality(img, 1);
    EXPECT_EQ(testing::rgba_at(img, 0, 0), (std::vector<int>{0, 255, 0, 7}));
    PixelImage kept = solid(1, 1, 100, 200, 30);
    posterize_for_quality(kept, 100);
    EXPECT_EQ(testing::rgba_at(kept, 0, 0), (std::vector<int>{100, 200, 30, 255}));
}

// The GIF route with recorded operations answering buffers of chosen lengths.
struct FakeOps {
    // Log of the operations in call order, with size and quality, so tests can check what ran as
    // well as what was answered.
    std::vector<std::string> calls;
    std::size_t reencode_size = 0, webp_size = 0, optimize_size = 0;
    // When set, this overrides reencode_size and lets the length depend on quality, which the
    // ladder test needs.
    std::function<std::size_t(std::uint8_t)> reencode_by_quality;
    // The lambdas hold this, so the FakeOps object must stay alive and in place while the returned
    // operations are used. Each fills its buffer with its own byte, 1, 2 or 3, which identifies
    // the winner.
    GifRouteOps ops() {
        GifRouteOps o;
        o.optimize = [this](Bytes, std::uint8_t q) -> Result<ByteBuffer> {
            calls.push_back("optimize " + std::to_string(q));
            return ByteBuffer(optimize_size, 1);
        };
        o.reencode = [this](Bytes, std::uint32_t w, std::uint32_t h, std::uint8_t q) -> Result<ByteBuffer> {
            calls.push_back("gif " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(q));
            return ByteBuffer(reencode_by_quality ? reencode_by_quality(q) : reencode_size, 2);
        };
        o.to_webp = [this](Bytes, std::uint32_t w, std::uint32_t h, std::uint8_t q) -> Result<ByteBuffer> {
            calls.push_back("webp " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(q));
            return ByteBuffer(webp_size, 3);
        };
        return o;
    }
};

// Each case gives the lengths the operations return and expects the exact calls and the winner. In
// small mode WebP is tried only if the GIF saves too little: a WebP of 90% of the input wins, but
// saving two bytes isn't enough and the input is kept. If larger results are allowed, the smaller
// candidate wins instead.
TEST(GifRoute, ChoosesOperationsBySettings) {
    // 40x40 frames of noise: a few kilobytes.
    std::mt19937 rng(5);
    std::vector<testing::GifFrame> noise;
    for (int i = 0; i < 30; ++i) {
        std::vector<std::uint8_t> idx(1600);
        for (auto& v : idx) v = static_cast<std::uint8_t>(rng() & 3);
        noise.push_back(raw_frame(40, 40, idx));
    }
    const ByteVec input = testing::make_gif(40, 40, kPalette, noise);
    ASSERT_GT(input.size(), 2000u);
    const std::size_t L = input.size();
    struct Case {
        const char* name;
        WatcherSettings s;
        // The order here is reencode, webp, optimize, which is how the rows below must be read. A
        // 0 marks an operation the case doesn't expect to run.
        std::size_t reencode, webp, optimize;
        std::vector<std::string> calls;
        std::string ext;
        int answer;  // 0 input, 1 optimize, 2 reencode, 3 webp
    };
    WatcherSettings half = settings("manual", 80, "keep");
    half.scale = 50;
    // A resize needs new pixels, so even lossless mode goes to the re-encoder, at the configured
    // quality 80 and at 20x20.
    WatcherSettings lossless_resized = settings("lossless", 80, "keep");
    lossless_resized.scale = 50;
    std::vector<Case> cases = {
        {"to webp", settings("manual", 70, "image/webp"), L, 5, 0, {"webp 40x40 70"}, "webp", 3},
        {"lossless keep, smaller", settings("lossless", 80, "keep"), 0, 0, L - 1, {"optimize 100"}, "gif", 1},
        {"lossless keep, not smaller", settings("lossless", 80, "keep"), 0, 0, L, {"optimize 100"}, "gif", 0},
        {"small q90 worthwhile gif", settings("small", 90, "keep"), L / 2, 0, 0, {"gif 40x40 58"}, "gif", 2},
        {"small q90 webp wins", settings("small", 90, "keep"), L - 1, L * 9 / 10, 0, {"gif 40x40 58", "webp 40x40 58"},
         "webp", 3},
        {"small q90 neither worthwhile", settings("small", 90, "keep"), L - 1, L - 2, 0,
         {"gif 40x40 58", "webp 40x40 58"}, "gif", 0},
        {"small q90 neither, larger allowed", settings("small", 90, "keep", false), L - 1, L - 2, 0,
         {"gif 40x40 58", "webp 40x40 58"}, "webp", 3},
        {"balanced q0 held at 78", settings("balanced", 0, "keep"), 1, 0, 0, {"gif 40x40 78"}, "gif", 2},
        {"manual keep smaller", settings("manual", 40, "keep"), L - 1, 0, 0, {"gif 40x40 40"}, "gif", 2},
        {"image/gif not smaller, same size", settings("auto", 40, "image/gif"), L, 0, 0, {"gif 40x40 40"}, "gif", 0},
        {"manual larger allowed", settings("manual", 40, "keep", false), L + 9, 0, 0, {"gif 40x40 40"}, "gif", 2},
        {"lossless resized", lossless_resized, L - 1, 0, 0, {"gif 20x20 80"}, "gif", 2},
    };
    for (Case& c : cases) {
        FakeOps fake;
        fake.reencode_size = c.reencode;
        fake.webp_size = c.webp;
        fake.optimize_size = c.optimize;
        auto out = gif_route_with(input, c.s, fake.ops());
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        EXPECT_EQ(out->ext, c.ext) << c.name;
        // The answer numbers 1 to 3 equal the fill bytes of FakeOps. Using at makes an empty
        // result throw instead of reading outside the buffer.
        if (c.answer == 0) EXPECT_EQ(out->bytes, input) << c.name;
        else EXPECT_EQ(out->bytes.at(0), c.answer) << c.name;
    }

    // Resized and never smaller: the ladder is tried, then the input is answered.
    FakeOps never;
    never.reencode_size = L + 1;
    auto kept = gif_route_with(input, half, never.ops());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->bytes, input);
    // One call at the configured quality 80, then one for each step of the ladder.
    EXPECT_EQ(never.calls.size(), 1 + quality_ladder(80).size());
    // The first ladder quality under the input is answered.
    FakeOps ladder;
    // Qualities up to 66 come out one byte under the input and higher ones one byte over. The last
    // logged call must be 66, which shows that the search stops at the first success and doesn't
    // look for a smaller file.
    ladder.reencode_by_quality = [L](std::uint8_t q) { return q <= 66 ? L - 1 : L + 1; };
    auto lower = gif_route_with(input, half, ladder.ops());
    ASSERT_TRUE(lower.ok());
    EXPECT_EQ(lower->bytes.size(), L - 1);
    EXPECT_EQ(ladder.calls.back(), "gif 20x20 66");
}

// Uses the real operations from end to end. Scaling by 50 halves the canvas to 32 pixels wide, and
// the three frames must survive with their colours.
TEST(GifRoute, RealFilesThroughTheRouting) {
    const ByteVec& input = anim_test::a_gif();
    WatcherSettings half = settings("manual", 80, "image/gif", false);
    half.scale = 50;
    auto out = compress_image(input, "gif", half);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->ext, "gif");
    const auto canvases = anim_test::composed(out->bytes);
    ASSERT_EQ(canvases.size(), 3u);
    EXPECT_EQ(canvases[1].width, 32u);
    EXPECT_EQ(testing::rgba_at(canvases[1], 5, 5), (std::vector<int>{0, 255, 0, 255}));
    // A GIF with any other format is a still image.
    auto png = compress_image(input, "gif", settings("manual", 80, "image/png", false));
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png->ext, "png");
    // Broken input answers the reader's text.
    auto broken = compress_image(ByteVec{'G', 'I', 'F', '8', '9', 'a', 1}, "gif", settings("auto", 80, "keep"));
    EXPECT_FALSE(broken.ok());
}

}  // namespace
}  // namespace quorvex::engine
