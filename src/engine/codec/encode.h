// One still image as a complete file of the format named by an output extension.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/pixels/pixel.h"

struct WebPConfig;

namespace quorvex::engine {

using ByteBuffer = std::vector<std::uint8_t>;

// ext: without the dot, matched case-sensitively ("jpg", "png", "webp", ...).
// quality: normally 1..100; 0 and values above 100 are clamped per format.
Result<ByteBuffer> encode_image(const PixelImage& image, std::string_view ext, std::uint8_t quality);
// The same bytes, with the image's pixels let go once the encoder no longer reads them (WebP
// holds its own picture, the palette PNG its indices): the caller keeps no canvas beside the
// encoder's. `image` is left empty.
Result<ByteBuffer> encode_image_consuming(PixelImage&& image, std::string_view ext, std::uint8_t quality);

// Lossless WebP in the simple layout (RIFF, WEBP, VP8L), pixel-exact including the colour
// under alpha 0. rgba must hold width x height x 4 bytes.
Result<ByteBuffer> encode_webp_lossless(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

// libwebp's name of a WebPEncodingError code (0..11), "VP8_ENC_ERROR_LAST" beyond.
const char* webp_error_name(int code);

// A PNG for showing an image where the web view cannot decode its own format, never for
// keeping: 8 bits per channel, RGB when every pixel is opaque, the Average filter and
// deflate level 1 in bands on the shared pool. Lossless for 8-bit images.
Result<ByteBuffer> encode_display_png(const PixelImage& image);

// Palette size of the lossy PNG form for a quality below 100.
int png_palette_colors(std::uint8_t quality);
// The AVIF quantiser on 0..255 for a quality, and on libavif's 0..63 scale.
int avif_quantizer255(std::uint8_t quality);
int avif_quantizer63(std::uint8_t quality);

namespace detail {
// Lossy WebP of RGB8 or RGBA8 pixels; `adjust` (may be null) edits the configuration before it is
// validated, so tests can reach the validation failure.
// `owned`, when given, is `image` itself, emptied once the encoder holds its own picture.
Result<ByteBuffer> encode_webp_lossy(const PixelImage& image, std::uint8_t quality, void (*adjust)(WebPConfig&),
                                     PixelImage* owned = nullptr);
}  // namespace detail

}  // namespace quorvex::engine
