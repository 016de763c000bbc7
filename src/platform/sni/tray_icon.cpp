/*
 * Decodes icon files through one process-wide decoder pointer and reorders their pixels into
 * alpha-first bytes. set_icon_decoder must run first, since decode_pixmap fails with "no icon
 * decoder" until then; the pointer is atomic, so setting and decoding may happen on different
 * threads. icon_or_fallback tries the chosen bytes, then the fallback, and replaces both decode
 * errors with a single message.
 */
#include "platform/sni/tray_icon.h"

#include <atomic>

#include "assets/window_icon.h"
#include "platform/sni/tray_icon_data.h"

namespace quorvex::platform::sni {

std::vector<std::uint8_t> rgba_to_argb32_be(std::span<const std::uint8_t> rgba) {
    // Rounds down to whole pixels: 10 input bytes give 8 output bytes, and the loop bound skips
    // the same 2.
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        // Alpha moves to the front: 10, 20, 30, 255 becomes 255, 10, 20, 30.
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

namespace {
std::atomic<IconDecoder> g_icon_decoder{nullptr};
}

void set_icon_decoder(IconDecoder decoder) { g_icon_decoder.store(decoder); }

Result<Pixmap> decode_pixmap(std::span<const std::uint8_t> png) {
    if (png.empty()) return err("no icon");
    IconDecoder decode = g_icon_decoder.load();
    if (decode == nullptr) return err("no icon decoder");
    auto image = decode(png);
    if (!image) return err(image.error());
    return Pixmap{static_cast<int>(image->width), static_cast<int>(image->height), rgba_to_argb32_be(image->rgba)};
}

std::span<const std::uint8_t> embedded_tray_icon(bool dark) {
    return dark ? std::span<const std::uint8_t>(kTrayDarkPng, kTrayDarkPngSize)
                : std::span<const std::uint8_t>(kTrayLightPng, kTrayLightPngSize);
}

std::span<const std::uint8_t> default_window_icon() {
    auto png = assets::default_window_icon_png();
    return std::span<const std::uint8_t>(png.data(), png.size());
}

Result<Pixmap> icon_or_fallback(std::span<const std::uint8_t> chosen, std::span<const std::uint8_t> fallback) {
    if (auto p = decode_pixmap(chosen)) return p;
    if (auto p = decode_pixmap(fallback)) return p;
    return err("missing app icon");
}

}  // namespace quorvex::platform::sni
