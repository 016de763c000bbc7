#include "engine/codec/colour_matrix.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex::engine {

namespace {

using MatrixShaper = SrgbRows::MatrixShaper;
constexpr int kShift = MatrixShaper::kMatrixShift;
constexpr std::int32_t kHalf = 1 << (kShift - 1);

// Locals throughout: a byte store may alias any member, which would be read again after it.
struct Kernel {
    const std::int16_t* lr;
    const std::int16_t* lg;
    const std::int16_t* lb;
    const std::uint8_t* out;
    std::int32_t m[9];

    explicit Kernel(const MatrixShaper& t)
        : lr(t.linear[0].data()), lg(t.linear[1].data()), lb(t.linear[2].data()), out(t.encode.data()) {
        std::copy(t.m.begin(), t.m.end(), m);
    }

    // The same sums and rounding as the four-wide loop, pixel by pixel.
    template <int kStep>
    void scalar(std::uint8_t* p, std::size_t pixels) const {
        auto at = [](std::int32_t v) { return std::clamp(v >> kShift, 0, MatrixShaper::kOne); };
        for (std::size_t i = 0; i < pixels; ++i, p += kStep) {
            const std::int32_t r = lr[p[0]], g = lg[p[1]], b = lb[p[2]];
            const int x = at(m[0] * r + m[1] * g + m[2] * b + kHalf),
                      y = at(m[3] * r + m[4] * g + m[5] * b + kHalf),
                      z = at(m[6] * r + m[7] * g + m[8] * b + kHalf);
            p[0] = out[x];
            p[1] = out[y];
            p[2] = out[z];
        }
    }

#if defined(__SSE2__)
    // Four pixels a step. The tables are read one value at a time (SSE2 has no gather, and
    // the AVX2 gather is no faster on tables this small); red and green go in as pairs and
    // blue with a 1, so each output channel is two multiply-adds.
    template <int kStep>
    void sse2(std::uint8_t* p, std::size_t pixels) const {
        auto pairs = [](std::int32_t a, std::int32_t b) {
            return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                                            (static_cast<std::uint32_t>(a) & 0xffff)));
        };
        const __m128i x_rg = pairs(m[0], m[1]), x_b = pairs(m[2], kHalf >> 1);
        const __m128i y_rg = pairs(m[3], m[4]), y_b = pairs(m[5], kHalf >> 1);
        const __m128i z_rg = pairs(m[6], m[7]), z_b = pairs(m[8], kHalf >> 1);
        // The 1 beside each blue, times kHalf / 2 twice over: the rounding half.
        const __m128i twos = _mm_set1_epi32(2 << 16);
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(MatrixShaper::kOne);
        std::size_t i = 0;
        for (; i + 4 <= pixels; i += 4, p += 4 * kStep) {
            __m128i rg = zero, b = twos;
            rg = _mm_insert_epi16(rg, lr[p[0]], 0);
            rg = _mm_insert_epi16(rg, lg[p[1]], 1);
            rg = _mm_insert_epi16(rg, lr[p[kStep]], 2);
            rg = _mm_insert_epi16(rg, lg[p[kStep + 1]], 3);
            rg = _mm_insert_epi16(rg, lr[p[2 * kStep]], 4);
            rg = _mm_insert_epi16(rg, lg[p[2 * kStep + 1]], 5);
            rg = _mm_insert_epi16(rg, lr[p[3 * kStep]], 6);
            rg = _mm_insert_epi16(rg, lg[p[3 * kStep + 1]], 7);
            b = _mm_insert_epi16(b, lb[p[2]], 0);
            b = _mm_insert_epi16(b, lb[p[kStep + 2]], 2);
            b = _mm_insert_epi16(b, lb[p[2 * kStep + 2]], 4);
            b = _mm_insert_epi16(b, lb[p[3 * kStep + 2]], 6);
            const __m128i x = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, x_rg), _mm_madd_epi16(b, x_b)), kShift);
            const __m128i y = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, y_rg), _mm_madd_epi16(b, y_b)), kShift);
            const __m128i z = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, z_rg), _mm_madd_epi16(b, z_b)), kShift);
            // Saturated to sixteen bits, then held to the table.
            const __m128i xy = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(x, y), zero), one);
            const __m128i zz = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(z, z), zero), one);
            p[0] = out[_mm_extract_epi16(xy, 0)];
            p[kStep] = out[_mm_extract_epi16(xy, 1)];
            p[2 * kStep] = out[_mm_extract_epi16(xy, 2)];
            p[3 * kStep] = out[_mm_extract_epi16(xy, 3)];
            p[1] = out[_mm_extract_epi16(xy, 4)];
            p[kStep + 1] = out[_mm_extract_epi16(xy, 5)];
            p[2 * kStep + 1] = out[_mm_extract_epi16(xy, 6)];
            p[3 * kStep + 1] = out[_mm_extract_epi16(xy, 7)];
            p[2] = out[_mm_extract_epi16(zz, 0)];
            p[kStep + 2] = out[_mm_extract_epi16(zz, 1)];
            p[2 * kStep + 2] = out[_mm_extract_epi16(zz, 2)];
            p[3 * kStep + 2] = out[_mm_extract_epi16(zz, 3)];
        }
        scalar<kStep>(p, pixels - i);
    }
#endif

    template <int kStep>
    void run(std::uint8_t* p, std::size_t pixels) const {
#if defined(__SSE2__)
        sse2<kStep>(p, pixels);
#else
        scalar<kStep>(p, pixels);
#endif
    }
};

}  // namespace

void MatrixShaper::run(std::uint8_t* p, std::size_t pixels, int step) const {
    const Kernel k(*this);
    if (step == 4)
        k.run<4>(p, pixels);
    else
        k.run<3>(p, pixels);
}

}  // namespace quorvex::engine
