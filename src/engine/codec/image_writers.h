// The still-image writers behind encode_image, one per format.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "engine/codec/png_write.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// "L8", "RGBA16", ... as writers name a layout in their errors.
const char* layout_name(Layout l);

// The "png" output at a quality: palette form below 100 (NeuQuant, sample factor 10,
// deflate 6), truecolour RGBA at 100 and above (deflate 9). Into any sink, so a caller can
// stop the write once it is too large. `owned`, when given, is `image` itself, emptied once
// its pixels are no longer read.
Result<void> write_png_image(png::ByteSink& sink, const PixelImage& image, std::uint8_t quality,
                             PixelImage* owned = nullptr);

Result<std::vector<std::uint8_t>> write_jpeg(const PixelImage& image, std::uint8_t quality);
Result<std::vector<std::uint8_t>> write_avif(const PixelImage& image, std::uint8_t quality);
Result<std::vector<std::uint8_t>> write_ico(const PixelImage& image);
Result<std::vector<std::uint8_t>> write_ppm(const PixelImage& image);
Result<std::vector<std::uint8_t>> write_pam(const PixelImage& image);
// These take the image in its own layout.
Result<std::vector<std::uint8_t>> write_bmp(const PixelImage& image);  // L8, LA8, RGB8, RGBA8
Result<std::vector<std::uint8_t>> write_tga(const PixelImage& image);  // L8, RGB8, RGBA8
Result<std::vector<std::uint8_t>> write_qoi(const PixelImage& image);  // RGB8, RGBA8
Result<std::vector<std::uint8_t>> write_tiff(const PixelImage& image); // every layout
Result<std::vector<std::uint8_t>> write_gif(const PixelImage& image);  // one frame, any layout

}  // namespace quorvex::engine
