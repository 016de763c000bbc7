#include <gtest/gtest.h>

#include <cmath>

#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using V = std::vector<std::uint32_t>;

// A 48 x 48 icon: colours that change across it, a shape whose edge fades over a few
// pixels, and clear pixels that keep colour underneath, as editors leave them.
PixelImage soft_icon(int shape) {
    return testing::make_image(48, 48, Layout::RGBA8, [shape](std::uint32_t x, std::uint32_t y) {
        const double dx = x - 23.5, dy = y - 23.5;
        double inside;  // signed distance into the shape, in pixels
        if (shape == 0) inside = 17.0 - std::hypot(dx, dy);
        else if (shape == 1) inside = std::min(14.0 - std::abs(dy) * 1.6, 20.0 - std::abs(dx));
        else inside = std::min(std::min(16.0 + dy, 14.0 - std::abs(dx) - dy * 0.6), 20.0 - std::hypot(dx, dy));
        const double a = std::clamp(0.5 + inside / 7.0, 0.0, 1.0);
        const std::uint32_t r = (x * 5 + y * 2) % 256, g = (200 + y * 3) % 256, b = (x * y / 3 + 40) % 256;
        return V{r, g, b, static_cast<std::uint32_t>(std::lround(a * 255))};
    });
}

TEST(PalettePng, SoftEdgesKeepTheirOpacity) {
    for (int shape = 0; shape < 3; ++shape) {
        const PixelImage icon = soft_icon(shape);
        auto png = encode_image(icon, "png", 86);
        ASSERT_TRUE(png.ok()) << png.error();
        auto back = decode_image_bytes(*png);
        ASSERT_TRUE(back.ok()) << back.error();
        const PixelImage out = to_rgba8(*back);
        int worst = 0, cleared_lost = 0;
        for (std::size_t i = 0; i < 48 * 48; ++i) {
            const int a = icon.data[i * 4 + 3], b = out.data[i * 4 + 3];
            worst = std::max(worst, std::abs(a - b));
            if (a == 0 && b != 0) ++cleared_lost;
        }
        EXPECT_LE(worst, 64) << "shape " << shape;
        EXPECT_EQ(cleared_lost, 0) << "shape " << shape;
    }
}

}  // namespace
}  // namespace quorvex::engine
