// Image watermark of still images: the compositing that compress_image_with_watermark_base64
// does after resizing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "engine/pixels/dimensions.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

struct NativeImageWatermark {
    std::string data;  // base64 of the mark's image file
    double imageScale = 0;
    std::uint8_t opacity = 0;
    double rotation = 0;
    std::string layout;
    double density = 0;
    double positionX = 0;
    double positionY = 0;
};

// All eight keys required.
Result<void> from_json(const json::Raw& raw, NativeImageWatermark& out);

// The mark composited onto `image` (converted to RGBA8), same size.
Result<PixelImage> apply_image_watermark(const PixelImage& image, const NativeImageWatermark& watermark);

// Parts shown on their own for their arithmetic.
// Rotation in degrees, reduced to [0, 360); nullopt when it counts as no rotation.
std::optional<double> effective_rotation(double degrees);
// The box of a w x h mark turned by `degrees` (unrotated: w x h).
Dimensions rotated_size(std::uint32_t w, std::uint32_t h, double degrees);
// Nearest-pixel rotation about the centre into a transparent box.
PixelImage rotate_mark(const PixelImage& rgba, double degrees);
// Column and row steps of the tile layout for a (rotated) mark of w x h.
std::pair<std::uint32_t, std::uint32_t> tile_steps(std::uint32_t w, std::uint32_t h, double density);

}  // namespace quorvex::engine
