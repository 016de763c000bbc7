/*
 * Stamps an image watermark on a still picture, either once at a given position or tiled in
 * staggered rows. apply_image_watermark decodes the mark, sizes it from the picture's shorter
 * side, rotates it, fades it and draws it with draw_mark. Rotation comes before placement because
 * the tile steps and the centring use the size of the rotated box. rotated_size and rotate_mark
 * both go through effective_rotation, so they agree on when an angle counts as none.
 */
#include "engine/watermark/watermark_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/codec/formats.h"
#include "engine/codec/recognise.h"
#include "engine/compress/commands.h"
#include "engine/compress/still.h"
#include "engine/pixels/resample.h"
#include "engine/pixels/resize.h"
#include "engine/watermark/watermark_blend.h"

namespace quorvex::engine {
namespace {

// Clamped before the cast, since converting a double outside the 32-bit range is undefined.
std::uint32_t saturated_u32(double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); }

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
    // Compares with the room left above a, so the test itself can't overflow.
    return b > 0xffffffffu - a ? 0xffffffffu : a + b;
}

}  // namespace

Result<void> from_json(const json::Raw& raw, NativeImageWatermark& out) {
    NativeImageWatermark m;
    QV_TRY(json::Record(raw, "NativeImageWatermark")
               .required("data", m.data)
               .required("imageScale", m.imageScale)
               .required("opacity", m.opacity)
               .required("rotation", m.rotation)
               .required("layout", m.layout)
               .required("density", m.density)
               .required("positionX", m.positionX)
               .required("positionY", m.positionY)
               .done());
    out = std::move(m);
    return {};
}

std::optional<double> effective_rotation(double degrees) {
    // fmod keeps the sign of its input, so -90 first stays -90 and the next line makes it 270. 720
    // gives 0 and 359.995 is within 0.01 of a full turn; both answer nullopt.
    double b = std::fmod(degrees, 360.0);
    if (b < 0) b += 360.0;
    if (std::abs(b) < 0.01 || std::abs(b - 360.0) < 0.01) return std::nullopt;
    return b;
}

Dimensions rotated_size(std::uint32_t w, std::uint32_t h, double degrees) {
    const auto b = effective_rotation(degrees);
    if (!b) return {w, h};
    const double rad = *b * std::numbers::pi / 180.0;
    const double s = std::abs(std::sin(rad)), c = std::abs(std::cos(rad));
    // Rounded up so the box holds the turned corners: 100 x 50 at 45 degrees needs 0.7071 x 150 =
    // 106.07 on both sides, so 107 x 107.
    return {std::max<std::uint32_t>(1, saturated_u32(std::ceil(c * w + s * h))),
            std::max<std::uint32_t>(1, saturated_u32(std::ceil(s * w + c * h)))};
}

PixelImage rotate_mark(const PixelImage& src, double degrees) {
    const auto b = effective_rotation(degrees);
    if (!b) return src;
    const double rad = *b * std::numbers::pi / 180.0;
    const double s = std::sin(rad), c = std::cos(rad);
    const Dimensions box = rotated_size(src.width, src.height, degrees);
    PixelImage out;
    out.width = box.width;
    out.height = box.height;
    out.layout = Layout::RGBA8;
    // Starts fully transparent; box pixels that map outside the source stay that way.
    out.data.assign(std::size_t(box.width) * box.height * 4, 0);
    const double w = src.width, h = src.height;
    // Centres are taken between the first and last pixel index: 2 for a width of 5, 1.5 for a
    // width of 4.
    const double cx = (double(box.width) - 1) / 2, cy = (double(box.height) - 1) / 2;
    for (std::uint32_t y = 0; y < box.height; ++y) {
        for (std::uint32_t x = 0; x < box.width; ++x) {
            const double dx = x - cx, dy = y - cy;
            // Maps backwards, from the box pixel to its source, so the result has no holes. With y
            // pointing down, positive degrees turn clockwise: at 90 a pixel below the centre comes
            // from the right of it.
            const double sx = c * dx + s * dy + (w - 1) / 2;
            const double sy = c * dy - s * dx + (h - 1) / 2;
            if (!(sx >= 0 && sx < w && sy >= 0 && sy < h)) continue;
            // Takes the nearest pixel without blending. In a width of 10, sx = 9.7 rounds to 10,
            // one past the end, so it is held at 9.
            const auto px = std::min<std::uint32_t>(std::uint32_t(std::round(sx)), src.width - 1);
            const auto py = std::min<std::uint32_t>(std::uint32_t(std::round(sy)), src.height - 1);
            const std::uint8_t* from = src.data.data() + (std::size_t(py) * src.width + px) * 4;
            std::copy(from, from + 4, out.data.data() + (std::size_t(y) * box.width + x) * 4);
        }
    }
    return out;
}

std::pair<std::uint32_t, std::uint32_t> tile_steps(std::uint32_t w, std::uint32_t h, double density) {
    // The gap shrinks with the square of g. For a 100 x 40 mark, density 0 gives steps of 862 and
    // 618, 50 gives 322 and 198, and 100 gives 142 and 58.
    const double g = 1.0 - std::clamp(density / 100.0, 0.0, 1.0);
    const double column = std::round((18.0 * g * g + 1.05) * h + w);
    const double row = std::round((14.0 * g * g + 1.45) * h);
    return {std::max<std::uint32_t>(1, saturated_u32(column)), std::max<std::uint32_t>(1, saturated_u32(row))};
}

Result<PixelImage> apply_image_watermark(const PixelImage& image, const NativeImageWatermark& wm) {
    auto bytes = decode_base64_argument(wm.data, "图片水印无法解码：");
    if (!bytes.ok()) return err(bytes.error());
    auto decoded = decode_raster(*bytes, DecodeOptions{.apply_orientation = false});
    if (!decoded.ok()) return err("图片水印无法读取：" + decoded.error());

    // Works on an RGBA copy because draw_mark needs four bytes per pixel; the caller's image is
    // untouched.
    PixelImage base = to_rgba8(image);
    const std::uint32_t W = base.width, H = base.height;
    // The mark's longer side is 2 to 60 percent of the picture's shorter side. A 1000 x 800
    // picture at scale 25 gives L = 200, so a 400 x 100 mark becomes 200 x 50. Rotation may
    // enlarge its box afterwards.
    const double side = std::clamp(wm.imageScale / 100.0, 0.02, 0.6) * std::min(W, H);
    const std::uint32_t L = std::max<std::uint32_t>(1, saturated_u32(std::round(side)));
    const std::uint32_t longest = std::max(decoded->width, decoded->height);
    const double r = double(L) / double(longest == 0 ? 1 : longest);
    const std::uint32_t nw = std::max<std::uint32_t>(1, saturated_u32(std::round(decoded->width * r)));
    const std::uint32_t nh = std::max<std::uint32_t>(1, saturated_u32(std::round(decoded->height * r)));
    auto scaled = resample(*decoded, nw, nh, Filter::Lanczos3);
    if (!scaled.ok()) return err("图片缩放失败：" + scaled.error());
    PixelImage mark = rotate_mark(*scaled, wm.rotation);
    apply_opacity(mark, wm.opacity);

    if (wm.layout == "tile") {
        if (H == 0) return base;
        const auto [sx, sy] = tile_steps(mark.width, mark.height, wm.density);
        // Odd rows start half a step to the right: with sx = 142 rows begin at 0, 71, 0 and so on.
        const std::uint32_t half = sx / 2;
        std::uint64_t row = 0;
        for (std::uint32_t y = 0; y < H; ++row) {
            for (std::uint32_t x = row % 2 ? half : 0; x < W;) {
                draw_mark(base, mark, x, y);
                // Saturating keeps x from wrapping back to a small value, which would restart the
                // row without end.
                const std::uint32_t next = add_saturating(x, sx);
                if (next == x) break;
                x = next;
            }
            const std::uint32_t next = add_saturating(y, sy);
            if (next == y) break;
            y = next;
        }
    } else {
        // The position names the mark's centre in percent of the picture. At 100 percent of a
        // width of 1000, a mark 200 wide starts at 900 and loses its right half; at 0 it starts at
        // -100. draw_mark does the clipping.
        const auto x = static_cast<std::int64_t>(
            std::round(std::clamp(wm.positionX / 100.0, 0.0, 1.0) * W - double(mark.width) / 2.0));
        const auto y = static_cast<std::int64_t>(
            std::round(std::clamp(wm.positionY / 100.0, 0.0, 1.0) * H - double(mark.height) / 2.0));
        draw_mark(base, mark, x, y);
    }
    return base;
}

}  // namespace quorvex::engine
