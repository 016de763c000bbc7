/*
 * Turns resize settings into a target size and carries out the resize. resize_target reduces
 * scale, limits and mode to one factor for both sides, except in exact mode, where the limits are
 * the size; resize_image checks the request and passes it to resample.
 */
#include "engine/pixels/resize.h"

#include <algorithm>
#include <cmath>

#include "engine/pixels/resample.h"

namespace quorvex::engine {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double f) {
    // Clamped before the cast, as converting an out-of-range double is undefined. A side of 3 at
    // factor 0.1 rounds to 0 and is lifted to 1.
    const double v = std::clamp(std::round(side * f), 0.0, 4294967295.0);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> resize_target(std::uint32_t width, std::uint32_t height,
                                                      const ResizeFields& s) {
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    const std::uint32_t mw = std::max<std::uint32_t>(s.max_width, 1);
    const std::uint32_t mh = std::max<std::uint32_t>(s.max_height, 1);
    double f;
    if (s.resize && s.resize_mode == "exact") return {mw, mh};
    if (s.resize && s.resize_mode == "fit") {
        // 4000 x 3000 in a 1000 x 1000 box takes min(0.25, 0.333), giving 1000 x 750.
        f = std::clamp(std::min(mw / w, mh / h), 0.001, 8.0);
    } else if (s.resize) {
        // The box is applied after the clamp, so it can push the factor below 0.001.
        f = std::min({std::clamp(s.scale / 100.0, 0.001, 8.0), mw / w, mh / h});
    } else {
        f = std::clamp(s.scale / 100.0, 0.001, 8.0);
    }
    return {scaled_side(width, f), scaled_side(height, f)};
}

Result<PixelImage> resize_image(PixelImage image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    // Checked before anything is converted or allocated.
    if (static_cast<std::uint64_t>(width) * height * 4 > kMaxResampleBytes)
        return err("图片缩放失败：target size too large");
    if (image.data.size() < static_cast<std::size_t>(image.width) * image.height * bytes_per_pixel(image.layout))
        return err("无法准备缩放像素：source buffer is shorter than its size");
    auto r = resample(image, width, height, Filter::Lanczos3AlphaWeighted);
    if (!r.ok()) return err("图片缩放失败：" + r.error());
    return r;
}

}  // namespace quorvex::engine
