/*
 * Checks the path from icon bytes to the ARGB pixels of a tray pixmap: the order of the channels,
 * the decoding of the two embedded icons, and the choice of a substitute when an icon cannot be
 * decoded.
 */
#include "platform/sni/tray_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex::platform::sni {
namespace {

TEST(TrayIcon, RgbaBecomesBigEndianArgb) {
    // Two pixels: transparent red, opaque (0x10, 0x20, 0x30).
    const std::vector<std::uint8_t> rgba = {0xFF, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0xFF};
    EXPECT_EQ(rgba_to_argb32_be(rgba), (std::vector<std::uint8_t>{0x00, 0xFF, 0x00, 0x00, 0xFF, 0x10, 0x20, 0x30}));
}

TEST(TrayIcon, EmbeddedIconsAre64By64AndDiffer) {
    auto light = decode_pixmap(embedded_tray_icon(false));
    auto dark = decode_pixmap(embedded_tray_icon(true));
    ASSERT_TRUE(light) << light.error();
    ASSERT_TRUE(dark) << dark.error();
    EXPECT_EQ(light->width, 64);
    EXPECT_EQ(light->height, 64);
    EXPECT_EQ(light->argb.size(), 64u * 64u * 4u);
    EXPECT_NE(light->argb, dark->argb);
    // Outside the rounded square (column 2, row 2) is transparent; its middle is opaque.
    EXPECT_EQ(light->argb[(2 * 64 + 2) * 4], 0);
    // Alpha is the first byte of a pixel, at (row * 64 + column) * 4: for row 32, column 5 that is
    // (2048 + 5) * 4 = 8212.
    EXPECT_EQ(light->argb[(32 * 64 + 5) * 4], 0xFF);
}

TEST(TrayIcon, UndecodableIconFallsBackToTheWindowIconElseFails) {
    const std::vector<std::uint8_t> broken = {0x89, 'P', 'N', 'G', 0, 1, 2};
    auto fallback = icon_or_fallback(broken, embedded_tray_icon(true));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->argb, decode_pixmap(embedded_tray_icon(true))->argb);

    auto window = icon_or_fallback(broken, default_window_icon());
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->width, 32);

    auto none = icon_or_fallback(broken, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "missing app icon");
    // A fallback that cannot be decoded fails too, just as an empty one does; the text of this
    // error is left open.
    EXPECT_FALSE(icon_or_fallback(broken, broken));
}

}  // namespace
}  // namespace quorvex::platform::sni
