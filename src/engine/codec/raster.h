// What every raster codec adapter answers, and the shared decode memory limit.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "engine/codec/colour_profile.h"
#include "engine/codec/source.h"
#include "engine/pixels/dimensions.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

inline constexpr std::uint64_t kDecodeMemoryLimit = 536870912;
inline constexpr const char* kDecodeMemoryLimitText =
    "The image exceeds the decoder memory limit of 536870912 bytes";

struct RasterImage {
    PixelImage image;
    std::optional<int> orientation;  // EXIF value 1..8 when the file carries one
    ColourSource colour;             // what the file says about its colour space
};

// Refuses an image whose pixel buffer would exceed the decode memory limit; call before
// allocating.
Result<void> check_decode_size(std::uint64_t width, std::uint64_t height, Layout layout);

// A PixelImage with its buffer allocated after the size check.
Result<PixelImage> allocate_image(std::uint32_t width, std::uint32_t height, Layout layout);

// Header fields must give a positive size.
Result<Dimensions> checked_dimensions(std::uint64_t width, std::uint64_t height);

}  // namespace quorvex::engine
