/*
 * Checks watermark geometry and pixel arithmetic against exact numbers, from rotation and tiling
 * through blending, clipping and opacity to the invisible mark and GIF delays. Small images come
 * from rgba and single pixels are read back with at, which both work on four-byte RGBA8 data. The
 * invisible mark follows the production path: settings go through prepare_animation_watermark,
 * which validates them and clamps the strength, and the prepared mark is then applied to a frame
 * by apply_frame_watermark. Many expected values depend on float rounding, so a harmless-looking
 * change of precision or of the order of operations can break them.
 */
#include <gtest/gtest.h>

#include <array>

#include "engine/watermark/watermark_animation.h"
#include "engine/watermark/watermark_blend.h"
#include "engine/watermark/watermark_image.h"

namespace quorvex::engine {
namespace {

// The pixel count is widened to size_t before multiplying, so it cannot wrap in 32 bits.
PixelImage rgba(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> fill) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.layout = Layout::RGBA8;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) img.data.insert(img.data.end(), fill.begin(), fill.end());
    return img;
}

// Valid for RGBA8 images only, and x and y must lie inside the image because nothing checks them.
std::array<std::uint8_t, 4> at(const PixelImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.data.data() + (std::size_t(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The sizes match |w cos| + |h sin| rounded up, and the same with sin and cos swapped for the
// height. At 45 degrees that is 120 * 0.7071 = 84.85, so 85. At 90 degrees the double cosine is
// about 6e-17 and not zero, which lifts the width just above 20 and rounds it to 21, while the
// same error is lost in the larger 100. Whole turns, and angles within 0.005 degrees of one, keep
// the original box.
TEST(WatermarkArithmetic, RotatedBoxInDoublePrecision) {
    struct Case {
        double degrees;
        std::uint32_t w, h;
    } cases[] = {{90, 21, 100}, {180, 100, 21}, {45, 85, 85}, {270, 21, 100}, {-90, 21, 100},
                 {360, 100, 20}, {-360, 100, 20}, {720, 100, 20}, {0.005, 100, 20}, {359.995, 100, 20}, {0, 100, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(rotated_size(100, 20, c.degrees), (Dimensions{c.w, c.h})) << c.degrees;
        // In these cases an angle counts as a rotation exactly when the box changes, so
        // effective_rotation must be empty for the others.
        EXPECT_EQ(effective_rotation(c.degrees).has_value(), c.w != 100 || c.h != 20) << c.degrees;
    }
}

TEST(WatermarkArithmetic, RotationTurnsClockwiseWithNearestPixels) {
    // The red values 10 to 40 label the four pixels so that their positions can be followed
    // through the turn.
    PixelImage mark = rgba(2, 2, {0, 0, 0, 255});
    mark.data[0] = 10;           // (0, 0)
    mark.data[4] = 20;           // (1, 0)
    mark.data[8] = 30;           // (0, 1)
    mark.data[12] = 40;          // (1, 1)
    const PixelImage turned = rotate_mark(mark, 90);
    // Here the tiny cosine error vanishes in the sum, so a 2 by 2 mark stays 2 by 2 at 90 degrees.
    ASSERT_EQ(turned.width, 2u);
    ASSERT_EQ(turned.height, 2u);
    EXPECT_EQ(at(turned, 1, 0)[0], 10);  // top-left went to top-right
    EXPECT_EQ(at(turned, 0, 0)[0], 30);
    EXPECT_EQ(at(turned, 1, 1)[0], 20);

    // At 45 degrees the corners of the box lie outside the mark and must be transparent black,
    // while the centre keeps its exact colour because pixels are picked and not interpolated.
    const PixelImage diamond = rotate_mark(rgba(100, 20, {1, 2, 3, 255}), 45);
    ASSERT_EQ(diamond.width, 85u);
    EXPECT_EQ(at(diamond, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(at(diamond, 42, 42), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

// A higher density means smaller steps. Density is held to the range 0 to 100, so 150 gives the
// same steps as 100, and -5 the same as 0. For a 100 by 20 mark at full density the steps of 121
// and 29 leave gaps of 21 and 9 pixels.
TEST(WatermarkArithmetic, TileSteps) {
    struct Case {
        std::uint32_t w, h;
        double density;
        std::uint32_t sx, sy;
    } cases[] = {{100, 20, 100, 121, 29}, {100, 20, 0, 481, 309}, {100, 20, 150, 121, 29},
                 {100, 20, -5, 481, 309}, {1, 1, 100, 2, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(tile_steps(c.w, c.h, c.density), (std::pair{c.sx, c.sy})) << c.w << "x" << c.h << " " << c.density;
}

// Expected values computed in float32 in this order; double precision gives the values in
// the comments, so the table fails when the blend is widened or contracted.
TEST(WatermarkArithmetic, BlendInSinglePrecision) {
    using Px = std::array<std::uint8_t, 4>;
    // The last two rows are the shortcuts: a mark with alpha 0 leaves the base bytes alone, and
    // one with alpha 255 replaces them, alpha included. The row before them shows that a
    // half-transparent mark on an opaque base ends with alpha 254, not 255.
    struct Case {
        Px base, mark, out;
    } cases[] = {
        {{238, 170, 189, 0}, {36, 99, 204, 202}, {36, 98, 204, 202}},       // double: green 99
        {{55, 238, 204, 114}, {55, 248, 177, 104}, {55, 244, 187, 171}},    // double: red 54
        {{202, 135, 147, 102}, {230, 104, 159, 90}, {218, 117, 153, 156}},  // double: alpha 155
        {{122, 91, 86, 159}, {38, 91, 144, 78}, {87, 91, 110, 188}},        // double: green 90
        {{255, 255, 255, 255}, {255, 0, 0, 128}, {255, 127, 127, 254}},
        {{1, 2, 3, 4}, {9, 9, 9, 0}, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}},
    };
    for (const auto& c : cases) {
        // blend_over writes its result into the base pixel, so the table row is copied first and
        // stays available for the failure message.
        Px b = c.base;
        blend_over(b.data(), c.mark.data());
        EXPECT_EQ(b, c.out) << int(c.base[0]) << "," << int(c.mark[0]);
    }
}

TEST(WatermarkArithmetic, DrawingClipsToTheImage) {
    PixelImage base = rgba(4, 4, {0, 0, 0, 255});
    // Placed at x = -2, the mark covers columns -2 to 0, and at y = 2 rows 2 to 4. Only column 0
    // in rows 2 and 3 falls inside the image.
    draw_mark(base, rgba(3, 3, {255, 0, 0, 255}), -2, 2);
    EXPECT_EQ(at(base, 0, 2)[0], 255);
    EXPECT_EQ(at(base, 0, 3)[0], 255);
    EXPECT_EQ(at(base, 1, 2)[0], 0);
    EXPECT_EQ(at(base, 0, 1)[0], 0);
    draw_mark(base, rgba(3, 3, {0, 255, 0, 255}), 10, -10);  // wholly outside
    // Starting at 1 in steps of 4 visits the green channel of each pixel, which the green mark
    // would have raised.
    for (std::size_t i = 1; i < base.data.size(); i += 4) EXPECT_EQ(base.data[i], 0);
}

// The percentage is held between 1 and 100 and the product is truncated: 0 counts as 1 and gives
// 2.55, so 2; 50 gives 127.5, so 127; 255 counts as 100. Colour is not scaled along with alpha.
TEST(WatermarkArithmetic, Opacity) {
    for (const auto& [opacity, alpha] : {std::pair{0, 2}, {1, 2}, {50, 127}, {100, 255}, {255, 255}}) {
        PixelImage img = rgba(1, 1, {9, 9, 9, 255});
        apply_opacity(img, std::uint8_t(opacity));
        EXPECT_EQ(img.data[3], alpha) << opacity;
        EXPECT_EQ(img.data[0], 9);
    }
}

// Each payload byte becomes eight symbols, highest bit first, with -1 for a 0 bit and +1 for a 1
// bit; 88 symbols are therefore 11 bytes.
TEST(InvisibleMark, PayloadAndBlocks) {
    const auto payload = invisible_payload(" abc ");
    ASSERT_EQ(payload.size(), 88u);
    // 'Q' = 0x51 = 0101 0001.
    EXPECT_EQ(std::vector<std::int8_t>(payload.begin(), payload.begin() + 8),
              (std::vector<std::int8_t>{-1, 1, -1, 1, -1, -1, -1, 1}));

    NativeAnimationWatermark wm{"blind", "", 100, " abc ", 200};
    // Strength is limited to 1 through 8 at this point, so 200 becomes 8 and 0 becomes 1.
    auto prepared = prepare_animation_watermark(wm, 10, 10);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(std::get<InvisibleMark>(*prepared).strength, 8);
    wm.blindStrength = 0;
    EXPECT_EQ(std::get<InvisibleMark>(*prepare_animation_watermark(wm, 10, 10)).strength, 1);

    // 10 x 10: 2 x 2 blocks, B = 2; block (1, 0) carries symbol 1 (+1) and only (9, 1) of
    // its points lies inside the frame.
    PixelImage frame = rgba(10, 10, {128, 128, 128, 200});
    apply_frame_watermark(frame, *prepared);
    PixelImage strong = rgba(10, 10, {128, 128, 128, 200});
    apply_frame_watermark(strong, InvisibleMark{payload, 8});
    // Blocks are 8 pixels wide. A symbol of -1 lowers (1, 1) and (5, 5) of its block by the
    // strength and raises (2, 1) and (6, 5); +1 swaps the signs, which is why (9, 1) goes up.
    // Other points, such as (0, 0), and the alpha channel are untouched.
    struct Point {
        std::uint32_t x, y;
        int value;
    } points[] = {{1, 1, 120}, {2, 1, 136}, {5, 5, 120}, {6, 5, 136}, {9, 1, 136}, {1, 9, 120}, {0, 0, 128}, {3, 1, 128}};
    for (const auto& p : points) {
        EXPECT_EQ(at(strong, p.x, p.y)[0], p.value) << p.x << "," << p.y;
        EXPECT_EQ(at(strong, p.x, p.y)[3], 200);
    }
    EXPECT_EQ(at(frame, 1, 1)[0], 120);  // prepared with strength 200, held at 8

    PixelImage edges = rgba(8, 8, {3, 250, 3, 255});
    apply_frame_watermark(edges, InvisibleMark{{1}, 8});
    EXPECT_EQ(at(edges, 2, 1)[0], 0);     // 3 - 8 clamps
    EXPECT_EQ(at(edges, 1, 1)[1], 255);   // 250 + 8 clamps

    // Text of nothing but spaces counts as empty, and the error comes from preparation, before any
    // frame is changed.
    wm.text = "   ";
    auto empty = prepare_animation_watermark(wm, 10, 10);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "盲水印内容不能为空");
}

// The kind is matched by case: "Blind" is not "blind", so it is handled as an overlay and fails on
// its image data although it has text. Data that cannot be read and data that cannot be decoded
// have separate message prefixes.
TEST(InvisibleMark, OverlayNeedsDecodableData) {
    NativeAnimationWatermark wm{"Blind", "", 100, "x", 1};
    auto r = prepare_animation_watermark(wm, 4, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("动图水印无法读取：", 0), 0u) << r.error();
    wm.data = "!!";
    r = prepare_animation_watermark(wm, 4, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("动图水印无法解码：", 0), 0u) << r.error();
}

// The fraction is in milliseconds and is cut down to hundredths, so 95 gives 9 and 1000/3 gives
// 33. GIF stores the delay in 16 bits; 655360 ms would be 65536 and wrap to 0, so the value stops
// at 65535.
TEST(AnimationWatermark, GifDelayInHundredths) {
    struct Case {
        std::uint32_t num, den;
        std::uint16_t cs;
    } cases[] = {{0, 1, 0}, {95, 1, 9}, {100, 1, 10}, {655350, 1, 65535}, {655359, 1, 65535},
                 {655360, 1, 65535}, {4000000, 1, 65535}, {1000, 3, 33}};
    for (const auto& c : cases) EXPECT_EQ(watermark_gif_delay(c.num, c.den), c.cs) << c.num << "/" << c.den;
}

}  // namespace
}  // namespace quorvex::engine
