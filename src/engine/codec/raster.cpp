/*
 * Holds the size rules the raster adapters share. A decode must pass the memory limit before its
 * buffer is allocated, while a probe only needs a size that is positive and fits 32 bits, so it
 * can report an image too large to decode.
 */
#include "engine/codec/raster.h"

namespace quorvex::engine {

Result<void> check_decode_size(std::uint64_t width, std::uint64_t height, Layout layout) {
    if (width == 0 || height == 0) return err("The image has a zero width or height");
    if (width > 0xffffffffu || height > 0xffffffffu) return err(kDecodeMemoryLimitText);
    // With 4 bytes per pixel the limit is 134217728 pixels, so 16384x8192 just passes and one more
    // row is refused.
    const std::uint64_t bpp = bytes_per_pixel(layout);
    // width, height < 2^32 and bpp <= 16: compare without overflow.
    if (width * height > kDecodeMemoryLimit / bpp) return err(kDecodeMemoryLimitText);
    return {};
}

Result<PixelImage> allocate_image(std::uint32_t width, std::uint32_t height, Layout layout) {
    QV_TRY(check_decode_size(width, height, layout));
    PixelImage img;
    img.width = width;
    img.height = height;
    img.layout = layout;
    img.data.resize(static_cast<std::size_t>(width) * height * bytes_per_pixel(layout));
    return img;
}

Result<Dimensions> checked_dimensions(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return err("The image has a zero width or height");
    if (width > 0xffffffffu || height > 0xffffffffu) return err("The image size is out of range");
    return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace quorvex::engine
