/*
 * Writes 8-bit 4:4:4 AVIF. write_avif brings the image to RGBA, lets libavif convert it to YUV and
 * passes it to `encode`, which maps the quality to a quantiser and returns the file's bytes.
 * Rgb444 is a separate conversion for callers that hold RGB rows: an AVX2 loop takes groups of
 * eight pixels where it can, and a table and SSE loop takes the rest. Both loops must keep the
 * same float operations in the same order, or their results could differ.
 */
#include <avif/avif.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/codec/avif_setup.h"
#include "engine/codec/encode.h"
#include "engine/codec/image_writers.h"
#include "engine/pixels/pixel_view.h"

namespace quorvex::engine {

// Quality 1 to 100 goes through three linear pieces, and a lower result means finer quantising.
// Quality 80 takes the middle piece: 0.875 - 0.4 = 0.475, times 255 gives 121. Quality 90 takes
// the first: 0.1 * 2.6 = 0.26, giving 66. Zero counts as 1, and values above 100 count as 100.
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

// Frees the encoder and its output on each return from `encode`, including the one where the
// encoder could not be created.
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
    // The first pack saturates to signed 16 bits and the second to 0..255, so 300 ends as 255 and
    // -20 as 0.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const int four = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &four, 4);
}

// Must stay a multiple of four: the SSE loop loads and stores whole groups of four, and a
// part-filled last group still has to fit in the chunk's arrays.
constexpr std::uint32_t kChunk = 64;

// The eight-wide forms of the steps above, for the AVX2 road.
__attribute__((target("avx2"))) inline void unorm8x8(__m256 rounded, std::uint8_t* out) {
    // The caller has already added the 0.5, unlike with unorm8x4. The two halves are packed as
    // separate 128-bit values because the 256-bit pack works within each lane and would leave the
    // pixels out of order.
    const __m256i n = _mm256_cvttps_epi32(rounded);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// One channel of eight packed pixels (its bytes picked from both loads), over 255.
__attribute__((target("avx2"))) inline __m256 channel8(__m128i lo, __m128i hi, __m128i from_lo, __m128i from_hi,
                                                       __m256 full) {
    // A shuffle index of -1 yields a zero byte, so each load fills only its own positions and the
    // OR joins them.
    const __m128i c = _mm_or_si128(_mm_shuffle_epi8(lo, from_lo), _mm_shuffle_epi8(hi, from_hi));
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(c)), full);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const avifImage* image, std::uint8_t quality) {
    EncoderParts p;
    p.encoder = avifEncoderCreate();
    if (!p.encoder) return err("AVIF writer: out of memory");
    const int q = avif_quantizer63(quality);
    // Equal minimum and maximum leave the encoder no range to vary the quantiser in.
    p.encoder->minQuantizer = p.encoder->maxQuantizer = q;
    p.encoder->minQuantizerAlpha = p.encoder->maxQuantizerAlpha = q;
    p.encoder->speed = 8;
    p.encoder->maxThreads = 1;
    const avifResult res = avifEncoderWrite(p.encoder, image, &p.output);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    // Copied out, since `p` frees the library's buffer on return.
    return std::vector<std::uint8_t>(p.output.data, p.output.data + p.output.size);
}

Rgb444::Rgb444(bool allow_avx2) : wide_(allow_avx2 && __builtin_cpu_supports("avx2")) {
    // The coefficients libavif takes for BT.601.
    const float kr = 0.299f, kb = 0.114f;
    const float kg = 1.0f - kr - kb;
    kr_coeff_ = kr;
    kg_coeff_ = kg;
    kb_coeff_ = kb;
    for (int i = 0; i < 256; ++i) {
        unit_[i] = static_cast<float>(i) / 255.0f;
        kr_[i] = kr * unit_[i];
        kg_[i] = kg * unit_[i];
        kb_[i] = kb * unit_[i];
    }
    // These divisors, 1.772 for U and 1.402 for V, bring the colour differences into -0.5..0.5.
    // Pure blue has luma 0.114, so (1 - 0.114) / 1.772 = 0.5.
    u_scale_ = 2 * (1 - kb);
    v_scale_ = 2 * (1 - kr);
}

// Eight packed RGB pixels at a time, the channels found by shuffles and divided out as the
// tables hold them: the same correctly rounded operations, so the same values. Only AVX2 is
// enabled here, never FMA, so no multiply and add may be fused into a different rounding.
__attribute__((target("avx2"))) std::uint32_t Rgb444::packed_rows8(const std::uint8_t* rgb, std::uint32_t width,
                                                                   std::uint8_t* y, std::uint8_t* u,
                                                                   std::uint8_t* v) const {
    // Eight pixels take 24 bytes: `lo` holds bytes 0 to 15 and `hi` bytes 16 to 23. Red of pixel 6
    // is byte 18, so it comes from index 2 of `hi` and lands in position 6.
    const __m128i r_lo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g_lo = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_lo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256 full = _mm256_set1_ps(255.0f), centre = _mm256_set1_ps(128.0f), half = _mm256_set1_ps(0.5f);
    const __m256 kr = _mm256_set1_ps(kr_coeff_), kg = _mm256_set1_ps(kg_coeff_), kb = _mm256_set1_ps(kb_coeff_);
    const __m256 u_scale = _mm256_set1_ps(u_scale_), v_scale = _mm256_set1_ps(v_scale_);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8, rgb += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
        // Loads just eight bytes, so a group reads exactly its 24 and never runs past the end of
        // the row.
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgb + 16));
        const __m256 red = channel8(lo, hi, r_lo, r_hi, full);
        const __m256 green = channel8(lo, hi, g_lo, g_hi, full);
        const __m256 blue = channel8(lo, hi, b_lo, b_hi, full);
        // Red plus green first, then blue, as in the table loop; another grouping could round
        // differently.
        const __m256 l = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, red), _mm256_mul_ps(kg, green)),
                                       _mm256_mul_ps(kb, blue));
        const __m256 cb = _mm256_div_ps(_mm256_sub_ps(blue, l), u_scale);
        const __m256 cr = _mm256_div_ps(_mm256_sub_ps(red, l), v_scale);
        unorm8x8(_mm256_add_ps(_mm256_mul_ps(l, full), half), y + x);
        unorm8x8(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cb, full), centre), half), u + x);
        unorm8x8(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cr, full), centre), half), v + x);
    }
    return x;
}

void Rgb444::row(const std::uint8_t* rgb, std::size_t pixel_bytes, std::uint32_t width, std::uint8_t* y,
                 std::uint8_t* u, std::uint8_t* v) const {
    // The shuffles assume three bytes per pixel, so any other spacing goes wholly through the loop
    // below. With width 30 the wide loop does 24 pixels and leaves 6.
    if (wide_ && pixel_bytes == 3) {
        const std::uint32_t done = packed_rows8(rgb, width, y, u, v);
        rgb += std::size_t(done) * 3;
        y += done;
        u += done;
        v += done;
        width -= done;
    }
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
        // A full chunk is written straight to the planes. A shorter one goes through `tail`,
        // because storing in fours could write past the row: 6 remaining pixels are computed as 8,
        // and only 6 are copied. The extra lanes hold zeros or values from an earlier chunk, which
        // do no harm as they are dropped.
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
    // `converted` is declared in this scope so that it lives as long as the pointer, which may
    // refer to it.
    const PixelImage* rgba = &as_rgba8(image, converted);
    ImageParts p;
    p.image = avifImageCreate(rgba->width, rgba->height, 8, AVIF_PIXEL_FORMAT_YUV444);
    if (!p.image) return err("AVIF writer: out of memory");
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, p.image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // The struct's pointer is not const, but the conversion to YUV only reads the pixels.
    rgb.pixels = const_cast<std::uint8_t*>(rgba->data.data());
    rgb.rowBytes = rgba->width * 4;
    const avifResult res = avifImageRGBToYUV(p.image, &rgb);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    return avif::encode(p.image, quality);
}

}  // namespace quorvex::engine
