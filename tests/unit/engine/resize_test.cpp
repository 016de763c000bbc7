/*
 * Tests how a target size is worked out and how pixels are then scaled to it. resize_target turns
 * limits, a mode and a percentage into a width and height, and its table pins the clamping and
 * rounding. resize_image takes an image and a size, and is checked for its shortcut at equal size,
 * its refusals and its treatment of transparency. The lower-level resample functions are compared
 * with stored reference pictures and with flat colour, where the right answer is known exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "encode_support.h"
#include "engine/pixels/resample.h"
#include "engine/pixels/resize.h"
#include "test_folders.h"

namespace quorvex::engine {
namespace {

// The largest 32-bit value stands for a side without a limit.
constexpr std::uint32_t kUnset = 4294967295u;

TEST(ResizeTarget, Table) {
    // Percentages are held between 0.1 and 800: 0.05 on 2000 gives 2000 * 0.001 = 2, and 1000 on
    // 10 gives 80. Halves round up, so 667 at 50% is 333.5 and becomes 334, and no side falls
    // below 1. "fit" takes the smaller ratio, min(800/4000, 600/2000) = 0.2, giving 800x400; it
    // may enlarge, but by no more than 8 times. "shrink" and the empty mode leave a 400x300 image
    // alone in an 800x600 box. "exact" passes its sides through, even an unset one.
    const struct {
        bool resize;
        const char* mode;
        std::uint32_t mw, mh;
        double scale;
        std::uint32_t w, h, ew, eh;
    } cases[] = {
        {false, "", kUnset, kUnset, 50, 1000, 667, 500, 334},
        {false, "", kUnset, kUnset, 0.05, 2000, 2000, 2, 2},
        {false, "", kUnset, kUnset, 0.05, 100, 100, 1, 1},
        {false, "", kUnset, kUnset, 1000, 10, 10, 80, 80},
        {true, "exact", 800, 600, 100, 123, 77, 800, 600},
        {true, "exact", 800, kUnset, 100, 123, 77, 800, kUnset},
        {true, "exact", 0, 0, 100, 123, 77, 1, 1},
        {true, "fit", 800, 600, 100, 4000, 2000, 800, 400},
        {true, "fit", 800, 600, 100, 400, 300, 800, 600},
        {true, "fit", 800, kUnset, 100, 1000, 5000, 800, 4000},
        {true, "fit", 80000, 80000, 100, 10, 10, 80, 80},
        {true, "", 800, 600, 100, 4000, 2000, 800, 400},
        {true, "", 800, 600, 100, 400, 300, 400, 300},
        {true, "shrink", 800, 600, 100, 400, 300, 400, 300},
        {true, "", 800, 600, 400, 100, 100, 400, 400},
        {false, "", kUnset, kUnset, 100, 0, 10, 1, 10},
        {true, "fit", 50, 50, 100, 0, 100, 1, 50},
    };
    for (const auto& c : cases) {
        const ResizeFields s{c.resize, c.mode, c.mw, c.mh, c.scale};
        const auto [w, h] = resize_target(c.w, c.h, s);
        EXPECT_EQ(w, c.ew) << c.mode << " " << c.w << "x" << c.h << " scale " << c.scale;
        EXPECT_EQ(h, c.eh) << c.mode << " " << c.w << "x" << c.h << " scale " << c.scale;
    }
}

TEST(ResizeImage, SameSizeAnswersTheImageItselfInItsLayout) {
    PixelImage img{5, 3, Layout::L16, std::vector<std::uint8_t>(30, 0x41)};
    // Taken before the image is moved away. Moving a vector hands over its buffer, so finding the
    // same address in the result proves that the pixels were neither copied nor converted.
    const std::uint8_t* buffer = img.data.data();
    auto r = resize_image(std::move(img), 5, 3);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->layout, Layout::L16);
    EXPECT_EQ(r->data.data(), buffer) << "no copy";

    // A real change of size converts to RGBA8. Both bytes of each 16-bit sample are 0x41, so the
    // 8-bit value is 0x41 whichever byte order applies, and the added alpha is opaque.
    auto other = resize_image(PixelImage{5, 3, Layout::L16, std::vector<std::uint8_t>(30, 0x41)}, 10, 6);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->layout, Layout::RGBA8);
    EXPECT_EQ(other->width, 10u);
    EXPECT_EQ(other->height, 6u);
    ASSERT_EQ(other->data.size(), 10u * 6 * 4);
    for (std::size_t i = 0; i < other->data.size(); i += 4) {
        EXPECT_EQ(other->data[i], 0x41);
        EXPECT_EQ(other->data[i + 3], 255);
    }
}

TEST(ResizeImage, HugeTargetsAreRefusedBeforeAllocating) {
    const PixelImage img = testing::plasma(4, 4);
    // The pair of unset sides would wrap 64 bits once multiplied by four bytes a pixel. By
    // contrast, 16385 * 8192 * 4 = 536,903,680 fits even in 32 bits, so its refusal has to come
    // from a size limit and not from an overflow check.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{10, kUnset}, {kUnset, kUnset}, {16385, 8192}}) {
        auto r = resize_image(img, w, h);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "图片缩放失败：target size too large");
    }
}

TEST(ResizeImage, ShortSourceBufferIsRefused) {
    // RGB16 needs six bytes a pixel, 384 in all, and the buffer holds 383. The length has to be
    // compared before any row is read.
    auto r = resize_image(PixelImage{8, 8, Layout::RGB16, std::vector<std::uint8_t>(8 * 8 * 6 - 1)}, 4, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法准备缩放像素：source buffer is shorter than its size");
}

// The left half is opaque red and the right half transparent black. Averaging colours without
// regard to alpha would mix that black into the edge, so an even blend would show red near 128.
// Weighting by alpha keeps the red full and lets only the opacity fall.
TEST(ResizeImage, NoDarkFringeAtTransparentEdges) {
    PixelImage img{200, 100, Layout::RGBA8, {}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            img.data.insert(img.data.end(), x < 100 ? std::initializer_list<std::uint8_t>{255, 0, 0, 255}
                                                    : std::initializer_list<std::uint8_t>{0, 0, 0, 0});
    auto r = resize_image(img, 50, 25);
    ASSERT_TRUE(r.ok());
    int partial = 0;
    for (std::size_t i = 0; i < r->data.size(); i += 4) {
        const std::uint8_t* p = &r->data[i];
        // A fully transparent pixel has no visible colour, so its channels are not checked.
        if (p[3] == 0) continue;
        if (p[3] < 255) ++partial;
        EXPECT_GE(p[0], 250);
        EXPECT_LE(p[1], 5);
        EXPECT_LE(p[2], 5);
    }
    // Without a half-transparent pixel the colour checks would have covered plain red alone and
    // proved nothing about the edge.
    EXPECT_GT(partial, 0) << "the edge column is blended in alpha";
}

PixelImage load_reference(const char* name) {
    std::ifstream in(std::string(QUORVEX_SOURCE_DIR) + "/tests/unit/engine/data/" + name, std::ios::binary);
    std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    return testing::decode_png(f);
}

// Two bounds work together: max_err catches a single bad byte, mean_err a slight shift across the
// whole picture. The mean is taken over bytes, alpha included. The size checks come first because
// the loop indexes both buffers by the length of one.
void expect_close(const PixelImage& got, const PixelImage& want, int max_err, double mean_err) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.data.size(), want.data.size());
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) {
        const int d = std::abs(int(got.data[i]) - int(want.data[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    EXPECT_LE(worst, max_err);
    EXPECT_LT(sum / got.data.size(), mean_err);
}

TEST(Resample, MatchesPillowReferences) {
    const PixelImage src = testing::plasma(1200, 800);
    auto lanczos = resize_image(src, 300, 200);
    ASSERT_TRUE(lanczos.ok());
    expect_close(*lanczos, load_reference("plasma_lanczos_300x200.png"), 3, 0.5);
    // Held to the same reference as resize_image above, so on this picture the two routes can
    // differ from each other by at most 6 in a byte.
    auto plain = resample(src, 300, 200, Filter::Lanczos3);
    ASSERT_TRUE(plain.ok());
    expect_close(*plain, load_reference("plasma_lanczos_300x200.png"), 3, 0.5);
    auto tri = resample(src, 300, 200, Filter::Triangle);
    ASSERT_TRUE(tri.ok());
    expect_close(*tri, load_reference("plasma_bilinear_300x200.png"), 3, 0.5);
}

// Neither 3 to 7 nor 3 to 11 is a whole ratio, so the filter weights vary from pixel to pixel and
// are cut off at the borders. Flat colour survives exactly only if they still sum to one
// everywhere. Alpha 200 also makes the weighted filter multiply by alpha and divide it out again
// without losing a step.
TEST(Resample, UpscaleKeepsFlatColourAndEdges) {
    PixelImage img{3, 3, Layout::RGBA8, {}};
    for (int i = 0; i < 9; ++i) img.data.insert(img.data.end(), {40, 80, 120, 200});
    for (Filter f : {Filter::Lanczos3, Filter::Lanczos3AlphaWeighted, Filter::Triangle, Filter::Box}) {
        auto r = resample(img, 7, 11, f);
        ASSERT_TRUE(r.ok());
        for (std::size_t i = 0; i < r->data.size(); i += 4) {
            EXPECT_EQ(r->data[i], 40);
            EXPECT_EQ(r->data[i + 1], 80);
            EXPECT_EQ(r->data[i + 2], 120);
            EXPECT_EQ(r->data[i + 3], 200);
        }
    }
}

TEST(Resample, RefusesEmptySizes) {
    std::vector<std::uint8_t> px(16, 0), out(16, 0);
    // One zero side is enough for a refusal, and the message tells whether source or target was
    // empty.
    EXPECT_EQ(resample_rgba8(px.data(), 0, 2, out.data(), 2, 2, Filter::Box).error(), "source has no pixels");
    EXPECT_EQ(resample_rgba8(px.data(), 2, 2, out.data(), 2, 0, Filter::Box).error(), "target has no pixels");
}

}  // namespace
}  // namespace quorvex::engine
