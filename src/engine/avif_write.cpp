/*
 * Turns pixels into an AVIF file through libavif. write_avif converts a whole image to
 * full-resolution YUV and passes it to avif::encode, which sets the quantiser and writes the
 * bytes. Rgb444 does the colour conversion row by row instead, for callers that fill the planes
 * themselves. Small owner structs free the libavif objects on every return.
 */
#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/avif_setup.h"
#include "engine/encode.h"
#include "engine/image_writers.h"
#include "engine/pixel_view.h"

namespace quorvex::engine {

// Maps quality to a 0..255 quantiser, where lower is better, in three linear pieces. Quality 80
// gives 0.875 - 0.4 = 0.475, hence 121; quality 100 gives 0, and quality 0 is treated as 1.
int avif_quantizer255(std::uint8_t quality) {
    const int q = quality == 0 ? 1 : std::min<int>(quality, 100);
    const float x = static_cast<float>(q) / 100.0f;
    float r;
    if (x >= 0.82f)
        r = (1.0f - x) * 2.6f;
    else if (x > 0.25f)
        r = 0.875f - 0.5f * x;
    else
        r = 1.0f - x;
    return std::clamp(static_cast<int>(std::round(255.0f * r)), 0, 255);
}

// Rescales with rounding: 121 * 63 / 255 = 29.9 becomes 30.
int avif_quantizer63(std::uint8_t quality) {
    // libavif 0.11 only has the 0..63 quantiser scale.
    return static_cast<int>(std::lround(avif_quantizer255(quality) * 63.0 / 255.0));
}

namespace avif {

namespace {

struct EncoderParts {
    avifEncoder* encoder = nullptr;
    avifRWData output = AVIF_DATA_EMPTY;
    ~EncoderParts() {
        avifRWDataFree(&output);
        if (encoder) avifEncoderDestroy(encoder);
    }
};

// libavif's 8-bit step: scaled to 0..255 (chroma centred on 128), rounded half up, clamped.
inline std::uint8_t unorm8(float scaled) {
    const int v = static_cast<int>(std::floor(scaled + 0.5f));
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const avifImage* image, std::uint8_t quality) {
    EncoderParts p;
    p.encoder = avifEncoderCreate();
    if (!p.encoder) return err("AVIF writer: out of memory");
    const int q = avif_quantizer63(quality);
    // Equal minimum and maximum pin the quantiser, so the encoder cannot move away from the
    // requested quality; alpha uses the same value.
    p.encoder->minQuantizer = p.encoder->maxQuantizer = q;
    p.encoder->minQuantizerAlpha = p.encoder->maxQuantizerAlpha = q;
    p.encoder->speed = 8;
    p.encoder->maxThreads = 1;
    const avifResult res = avifEncoderWrite(p.encoder, image, &p.output);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    // The bytes are copied out before `p` frees the output buffer.
    return std::vector<std::uint8_t>(p.output.data, p.output.data + p.output.size);
}

// Precomputes each channel's share of luma for all 256 values, so a row needs only lookups and
// additions for it.
Rgb444::Rgb444() {
    // The coefficients libavif takes for BT.601.
    const float kr = 0.299f, kb = 0.114f;
    const float kg = 1.0f - kr - kb;
    for (int i = 0; i < 256; ++i) {
        unit_[i] = static_cast<float>(i) / 255.0f;
        kr_[i] = kr * unit_[i];
        kg_[i] = kg * unit_[i];
        kb_[i] = kb * unit_[i];
    }
    // These divisors bring chroma into -0.5..0.5: pure blue gives (1 - 0.114) / 1.772 = 0.5.
    u_scale_ = 2 * (1 - kb);
    v_scale_ = 2 * (1 - kr);
}

// `pixel_bytes` is the step between pixels, so RGB and RGBA rows both work and a fourth byte is
// ignored. Each output row needs `width` bytes.
void Rgb444::row(const std::uint8_t* rgb, std::size_t pixel_bytes, std::uint32_t width, std::uint8_t* y,
                 std::uint8_t* u, std::uint8_t* v) const {
    for (std::uint32_t x = 0; x < width; ++x, rgb += pixel_bytes) {
        const float luma = kr_[rgb[0]] + kg_[rgb[1]] + kb_[rgb[2]];
        const float cb = (unit_[rgb[2]] - luma) / u_scale_;
        const float cr = (unit_[rgb[0]] - luma) / v_scale_;
        y[x] = unorm8(luma * 255.0f);
        u[x] = unorm8(cb * 255.0f + 128.0f);
        // Pure red reaches 0.5 * 255 + 128 = 255.5, which would round to 256; the clamp in unorm8
        // holds it at 255.
        v[x] = unorm8(cr * 255.0f + 128.0f);
    }
}

}  // namespace avif

namespace {

struct ImageParts {
    avifImage* image = nullptr;
    ~ImageParts() {
        if (image) avifImageDestroy(image);
    }
};

}  // namespace

Result<std::vector<std::uint8_t>> write_avif(const PixelImage& image, std::uint8_t quality) {
    if (image.width == 0 || image.height == 0) return err("AVIF writer: image has no pixels");
    PixelImage converted;
    const PixelImage* rgba = &as_rgba8(image, converted);
    ImageParts p;
    p.image = avifImageCreate(rgba->width, rgba->height, 8, AVIF_PIXEL_FORMAT_YUV444);
    if (!p.image) return err("AVIF writer: out of memory");
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, p.image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // The cast only satisfies the struct's field type; converting towards YUV reads these pixels
    // and does not write them.
    rgb.pixels = const_cast<std::uint8_t*>(rgba->data.data());
    rgb.rowBytes = rgba->width * 4;
    const avifResult res = avifImageRGBToYUV(p.image, &rgb);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    return avif::encode(p.image, quality);
}

}  // namespace quorvex::engine
