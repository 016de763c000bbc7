#include "assets/window_icon.h"

#include <gtest/gtest.h>

#include "engine/codec/decode.h"
#include "lib/app_context.h"

namespace quorvex {
namespace {

// The built-in icon must be the committed PNG decoded as 32 x 32 straight RGBA, with a
// see-through corner (its shape is drawn with alpha).
TEST(WindowIcon, IsA32By32RgbaPng) {
    auto png = assets::default_window_icon_png();
    ASSERT_GT(png.size(), 8u);
    auto img = engine::decode_image_bytes(engine::Bytes(png.data(), png.size()));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 32u);
    EXPECT_EQ(img->height, 32u);
    ASSERT_EQ(img->layout, engine::Layout::RGBA8);
    EXPECT_EQ(img->data.size(), 4096u);
    EXPECT_EQ(img->data[3], 0) << "top-left corner is transparent";
    EXPECT_EQ(img->data[(16 * 32 + 16) * 4 + 3], 255) << "centre is opaque";
}

}  // namespace
}  // namespace quorvex
