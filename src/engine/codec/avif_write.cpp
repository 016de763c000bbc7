#include <avif/avif.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/codec/avif_setup.h"
#include "engine/codec/encode.h"
#include "engine/codec/image_writers.h"
#include "engine/pixels/pixel_view.h"

namespace quorvex::engine {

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

// libavif's 8-bit step on four values: scaled to 0..255 (chroma centred on 128), rounded
// half up, clamped. Truncation stands in for floor: below zero both clamp to 0. The packs
// saturate, which is the clamp.
inline void unorm8x4(__m128 scaled, std::uint8_t* out) {
    const __m128i v = _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_set1_ps(0.5f)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const int four = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &four, 4);
}

constexpr std::uint32_t kChunk = 64;

}  // namespace

Result<std::vector<std::uint8_t>> encode(const avifImage* image, std::uint8_t quality) {
    EncoderParts p;
    p.encoder = avifEncoderCreate();
    if (!p.encoder) return err("AVIF writer: out of memory");
    const int q = avif_quantizer63(quality);
    p.encoder->minQuantizer = p.encoder->maxQuantizer = q;
    p.encoder->minQuantizerAlpha = p.encoder->maxQuantizerAlpha = q;
    p.encoder->speed = 8;
    p.encoder->maxThreads = 1;
    const avifResult res = avifEncoderWrite(p.encoder, image, &p.output);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    return std::vector<std::uint8_t>(p.output.data, p.output.data + p.output.size);
}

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
    u_scale_ = 2 * (1 - kb);
    v_scale_ = 2 * (1 - kr);
}

void Rgb444::row(const std::uint8_t* rgb, std::size_t pixel_bytes, std::uint32_t width, std::uint8_t* y,
                 std::uint8_t* u, std::uint8_t* v) const {
    // Table look-ups one pixel at a time, then the arithmetic four at a time, each step the
    // library's float operation in its order.
    alignas(16) float luma[kChunk] = {}, red[kChunk] = {}, blue[kChunk] = {};
    alignas(4) std::uint8_t tail[3][kChunk];
    const __m128 u_scale = _mm_set1_ps(u_scale_), v_scale = _mm_set1_ps(v_scale_);
    const __m128 full = _mm_set1_ps(255.0f), centre = _mm_set1_ps(128.0f);
    for (std::uint32_t x0 = 0; x0 < width; x0 += kChunk) {
        const std::uint32_t n = std::min(kChunk, width - x0);
        for (std::uint32_t i = 0; i < n; ++i, rgb += pixel_bytes) {
            luma[i] = kr_[rgb[0]] + kg_[rgb[1]] + kb_[rgb[2]];
            red[i] = unit_[rgb[0]];
            blue[i] = unit_[rgb[2]];
        }
        const bool whole = n == kChunk;
        std::uint8_t* out_y = whole ? y + x0 : tail[0];
        std::uint8_t* out_u = whole ? u + x0 : tail[1];
        std::uint8_t* out_v = whole ? v + x0 : tail[2];
        for (std::uint32_t i = 0; i < n; i += 4) {
            const __m128 l = _mm_load_ps(luma + i);
            const __m128 cb = _mm_div_ps(_mm_sub_ps(_mm_load_ps(blue + i), l), u_scale);
            const __m128 cr = _mm_div_ps(_mm_sub_ps(_mm_load_ps(red + i), l), v_scale);
            unorm8x4(_mm_mul_ps(l, full), out_y + i);
            unorm8x4(_mm_add_ps(_mm_mul_ps(cb, full), centre), out_u + i);
            unorm8x4(_mm_add_ps(_mm_mul_ps(cr, full), centre), out_v + i);
        }
        if (!whole) {
            std::memcpy(y + x0, tail[0], n);
            std::memcpy(u + x0, tail[1], n);
            std::memcpy(v + x0, tail[2], n);
        }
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
    rgb.pixels = const_cast<std::uint8_t*>(rgba->data.data());
    rgb.rowBytes = rgba->width * 4;
    const avifResult res = avifImageRGBToYUV(p.image, &rgb);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    return avif::encode(p.image, quality);
}

}  // namespace quorvex::engine
