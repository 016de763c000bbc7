// The menu-bar icons: the two embedded PNGs, the configuration's default window icon as
// their fallback, and the big-endian ARGB32 pixmap a StatusNotifierItem carries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace quorvex::platform::sni {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // A, R, G, B per pixel, rows top to bottom
};

// Straight RGBA8 to the ARGB32 bytes in network order that IconPixmap carries.
std::vector<std::uint8_t> rgba_to_argb32_be(std::span<const std::uint8_t> rgba);

// An image file decoded to straight RGBA8, rows top to bottom.
struct RgbaPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};
// The application's image decoder, which the icons are read with; set once at start-up.
using IconDecoder = Result<RgbaPixels> (*)(std::span<const std::uint8_t> file);
void set_icon_decoder(IconDecoder decoder);

// Decodes a PNG (any format the icon decoder reads) into a pixmap.
Result<Pixmap> decode_pixmap(std::span<const std::uint8_t> png);

// The embedded icon for the light or the dark menu bar.
std::span<const std::uint8_t> embedded_tray_icon(bool dark);
// The configuration's default window icon.
std::span<const std::uint8_t> default_window_icon();

// The chosen icon, else the default window icon; fails "missing app icon" when neither
// decodes.
Result<Pixmap> icon_or_fallback(std::span<const std::uint8_t> chosen, std::span<const std::uint8_t> fallback);

}  // namespace quorvex::platform::sni
