// The 8-bit RGBA / RGB form of an image without a copy when it already has that layout.
#pragma once

#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// Answers `image` itself when it is RGBA8, else its conversion kept in `storage`.
inline const PixelImage& as_rgba8(const PixelImage& image, PixelImage& storage) {
    if (image.layout == Layout::RGBA8) return image;
    storage = to_rgba8(image);
    return storage;
}

inline const PixelImage& as_rgb8(const PixelImage& image, PixelImage& storage) {
    if (image.layout == Layout::RGB8) return image;
    storage = to_rgb8(image);
    return storage;
}

}  // namespace quorvex::engine
