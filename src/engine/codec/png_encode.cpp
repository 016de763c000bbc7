/*
 * Turns images into PNG in two ways. write_png_image trades colours for size: below quality 100 it
 * trains a NeuQuant palette, maps each pixel to an index and writes a palette PNG, while 100 and
 * above keeps full RGBA. encode_display_png drops no colours and omits the alpha channel when
 * every pixel is opaque. Both first bring other layouts to 8-bit RGB or RGBA and spread per-row
 * work over threads.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/rt.h"
#include "engine/pixels/pixel_view.h"
#include "engine/codec/encode.h"
#include "engine/codec/image_writers.h"
#include "engine/pixels/neuquant.h"
#include "engine/pixels/parallel_rows.h"


namespace quorvex::engine {

namespace {
constexpr std::size_t kSmallImagePixels = 131072;
}  // namespace

// Maps quality to a palette size along a curve: 1 gives 64 colours, 50 gives 139, and 99 or more
// gives 253, as p stops at 0.99. Quality 0 counts as 1. The result never passes 256, so an index
// fits in a byte.
int png_palette_colors(std::uint8_t quality) {
    const float p = std::clamp(static_cast<float>(std::max<int>(quality, 1)) / 100.0f, 0.01f, 0.99f);
    const float n = std::round(192.0f * std::pow(p, 1.35f) + 64.0f);
    return std::clamp(static_cast<int>(n), 64, 256);
}

Result<void> write_png_image(png::ByteSink& sink, const PixelImage& image, std::uint8_t quality,
                             PixelImage* owned) {
    PixelImage converted;
    const PixelImage* rgba = &as_rgba8(image, converted);
    // Each canvas goes as soon as nothing reads it again: a batch holds one image's worth.
    if (owned && rgba == &converted) *owned = PixelImage{};
    // The canvas to empty once the indices exist: the converted copy if there is one, otherwise
    // the caller's, which may be null.
    PixelImage* rgba_owned = rgba == &converted ? &converted : owned;
    const std::size_t pixels = static_cast<std::size_t>(rgba->width) * rgba->height;
    png::Image out;
    out.header.width = rgba->width;
    out.header.height = rgba->height;
    if (quality >= 100) {
        out.header.color_type = png::ColorType::RGBA;
        // Points into the canvas rather than copying it, so the canvas is kept until write_png
        // returns.
        out.rows = rgba->data.data();
        out.stride = static_cast<std::size_t>(rgba->width) * 4;
        out.level = png::kBestLevel;
        return png::write_png(sink, out);
    }

    // One pixel in ten is too few to train the network on a small image: it learns from
    // every pixel of one.
    const int sample_factor = pixels <= kSmallImagePixels ? 1 : 10;
    const NeuQuant nq(rgba->data.data(), pixels * 4, png_palette_colors(quality), sample_factor,
                      NeuQuant::Alpha::Premultiplied);
    std::vector<std::uint8_t> indices(pixels);
    const std::uint8_t* src = rgba->data.data();
    const std::size_t w = rgba->width;
    // Each row writes only its own w entries of indices, so rows can run on different threads
    // without locking.
    parallel_rows(rgba->height, [&](std::size_t y) {
        for (std::size_t i = y * w; i < (y + 1) * w; ++i)
            indices[i] = static_cast<std::uint8_t>(nq.index_of(src + i * 4));
    });
    // The last read of the pixels is behind us; width, height and w were taken earlier, so nothing
    // below touches rgba.
    if (rgba_owned) *rgba_owned = PixelImage{};
    out.header.color_type = png::ColorType::Palette;
    out.rows = indices.data();
    out.stride = w;
    out.level = png::kDefaultLevel;
    out.plte = nq.rgb_palette();
    // PNG lets tRNS be shorter than the palette and treats the missing entries as opaque, so
    // trailing 255s are cut: 0, 128, 255, 255 becomes 0, 128, and a fully opaque palette leaves it
    // empty.
    out.trns = nq.alpha_palette();
    while (!out.trns.empty() && out.trns.back() == 255) out.trns.pop_back();
    return png::write_png(sink, out);
}

Result<ByteBuffer> encode_display_png(const PixelImage& image) {
    PixelImage converted;
    const PixelImage* src = &image;
    // RGB8 and RGBA8 are read in place; other layouts are converted, keeping alpha only if they
    // have it.
    if (image.layout != Layout::RGBA8 && image.layout != Layout::RGB8)
        src = has_alpha(image.layout) ? &as_rgba8(image, converted) : &as_rgb8(image, converted);
    const std::size_t w = src->width;
    bool alpha = src->layout == Layout::RGBA8;
    if (alpha) {
        const std::uint8_t* px = src->data.data();
        // One answer per row, each scan stopping at its first pixel that is not opaque. The + 3
        // starts at the alpha byte of the row's first pixel.
        const auto translucent = rt::parallel_map(src->height, [&](std::size_t y) {
            const std::uint8_t* a = px + y * w * 4 + 3;
            for (std::size_t x = 0; x < w; ++x)
                if (a[x * 4] != 255) return true;
            return false;
        });
        alpha = std::find(translucent.begin(), translucent.end(), true) != translucent.end();
    }
    png::Header header;
    header.width = src->width;
    header.height = src->height;
    header.color_type = alpha ? png::ColorType::RGBA : png::ColorType::RGB;
    const std::uint8_t* rows = src->data.data();
    const std::size_t stride = src->row_bytes();
    // The source has four bytes a pixel but the PNG gets three, so rows cannot be copied whole.
    const bool drop_alpha = !alpha && src->layout == Layout::RGBA8;
    return png::encode_png_in_bands(header, [&](std::uint32_t y, std::uint8_t* out) {
        const std::uint8_t* in = rows + y * stride;
        if (!drop_alpha) {
            std::memcpy(out, in, stride);
            return;
        }
        for (std::size_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }, 1, png::RowFilter::Average);
}

}  // namespace quorvex::engine
