/*
 * Resizes RGBA8 images in two one-dimensional passes. make_taps works out which source pixels feed
 * each target column and row, and with what weight; the first pass turns bytes into a float
 * intermediate, the second reads that and rounds back to bytes. horizontal_pass_first picks the
 * axis order, and resample_working_bytes asks it too, so its figure matches the buffer allocated.
 * The tap tables are finished before the rows are handed out, and each row callback writes just
 * its own row.
 */
#include "engine/pixels/pixel_view.h"
#include "engine/pixels/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/pixels/parallel_rows.h"

namespace quorvex::engine {

namespace {

double sinc(double x) {
    // sin(x) / x is 0 / 0 at the origin, where its limit is 1.
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

// The sinc(x / 3) window reaches zero at 3, so cutting off there leaves no step.
double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }
double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Weights of one output position: source index of the first weight, then the weights,
// normalised to sum 1.
struct Taps {
    std::vector<std::uint32_t> first;
    // Slots in use out of `width`; the rest stay 0 and are not read.
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `width` per output position
    // Stride between positions in `weights`, large enough for the longest run of taps.
    std::size_t width = 0;
};

// Shrinking stretches the kernel by `widen`; enlarging keeps it at its natural size. Neither side
// may be 0.
Taps make_taps(std::uint32_t in, std::uint32_t out, Filter filter) {
    const double scale = static_cast<double>(in) / out;
    const double widen = std::max(scale, 1.0);
    Taps t;
    t.first.resize(out);
    t.count.resize(out);
    if (filter == Filter::Box) {
        // Exact overlap of the target pixel's footprint [i*scale, (i+1)*scale) with each
        // source pixel; for enlarging this is the nearest one or two pixels.
        t.width = static_cast<std::size_t>(std::ceil(scale)) + 2;
        t.weights.assign(t.width * out, 0.0f);
        for (std::uint32_t i = 0; i < out; ++i) {
            // Shrinking 5 to 2 gives scale 2.5: position 0 covers 0 to 2.5, overlaps pixels 0, 1
            // and 2 by 1, 1 and 0.5, and gets weights 0.4, 0.4 and 0.2.
            const double lo = i * scale, hi = (i + 1) * scale;
            std::uint32_t k0 = static_cast<std::uint32_t>(std::floor(lo));
            std::uint32_t k1 = std::min<std::uint32_t>(in, static_cast<std::uint32_t>(std::ceil(hi)));
            // Rounding in lo and hi could leave an empty range or put k0 at `in`; these two lines
            // keep at least one index inside the source.
            if (k1 <= k0) k1 = std::min(in, k0 + 1);
            if (k0 >= in) k0 = in - 1;
            double total = 0;
            std::vector<double> w;
            for (std::uint32_t k = k0; k < k1; ++k) {
                const double o = std::min(hi, k + 1.0) - std::max(lo, double(k));
                w.push_back(std::max(o, 0.0));
                total += w.back();
            }
            t.first[i] = k0;
            t.count[i] = static_cast<std::uint32_t>(w.size());
            // If rounding leaves no overlap the total is 0, and equal weights replace a division
            // by zero.
            for (std::size_t j = 0; j < w.size(); ++j)
                t.weights[i * t.width + j] = static_cast<float>(total > 0 ? w[j] / total : 1.0 / w.size());
        }
        return t;
    }
    const double support = (filter == Filter::Triangle ? 1.0 : 3.0) * widen;
    // Both Lanczos variants share a kernel; alpha weighting happens in the passes, not in the
    // taps.
    double (*kernel)(double) = filter == Filter::Triangle ? triangle : lanczos3;
    // Lanczos from 4 to 1 has a support of 12 source pixels on each side, so 25 slots per
    // position.
    t.width = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
    t.weights.assign(t.width * out, 0.0f);
    std::vector<double> w(t.width);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;
        // The window is cut at the image edges instead of padded; dividing by the total makes up
        // for the taps lost there.
        const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(center - support + 0.5));
        const std::int64_t hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(center + support + 0.5));
        const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 0));
        double total = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Triangle at half size, output 0: the centre is 1.0, sources 0, 1 and 2 lie 0.5, 0.5
            // and 1.5 away, score 0.75, 0.75 and 0.25, and end as 3/7, 3/7 and 1/7.
            w[j] = kernel((static_cast<double>(lo + static_cast<std::int64_t>(j)) - center + 0.5) / widen);
            total += w[j];
        }
        t.first[i] = static_cast<std::uint32_t>(lo);
        t.count[i] = static_cast<std::uint32_t>(n);
        for (std::size_t j = 0; j < n; ++j)
            t.weights[i * t.width + j] = static_cast<float>(total != 0 ? w[j] / total : 0.0);
    }
    return t;
}

// Lanczos has negative lobes, so sums can leave the 0 to 255 range and are clamped. The negated
// test also sends NaN to 0.
inline std::uint8_t to_u8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// One output pixel from `count` input pixels `step` floats apart.
__attribute__((target_clones("avx2", "default")))
void convolve(const float* in, std::size_t step, const float* w, std::uint32_t count, float* out) {
    float a = 0, b = 0, c = 0, d = 0;
    // A step of 4 walks along a row and a step of one row's floats walks down a column, so one
    // loop serves both directions.
    for (std::uint32_t k = 0; k < count; ++k, in += step) {
        a += in[0] * w[k];
        b += in[1] * w[k];
        c += in[2] * w[k];
        d += in[3] * w[k];
    }
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// First-pass counterpart of convolve, reading bytes. When weighting, the shared factor 1/255 is
// applied once after the loop, and the alpha sum stays on the 0 to 255 scale. The attribute builds
// an AVX2 and a plain version, chosen at run time by what the CPU supports.
__attribute__((target_clones("avx2", "default")))
void convolve_u8(const std::uint8_t* in, std::size_t step, const float* w, std::uint32_t count,
                 bool weighted, float* out) {
    float a = 0, b = 0, c = 0, d = 0;
    if (weighted) {
        for (std::uint32_t k = 0; k < count; ++k, in += step) {
            // Red 200 at alpha 51 with weight 1 adds 10200, which the factor below turns into 40.
            const float wa = w[k] * in[3];
            a += in[0] * wa;
            b += in[1] * wa;
            c += in[2] * wa;
            d += wa;
        }
        constexpr float inv = 1.0f / 255.0f;
        a *= inv;
        b *= inv;
        c *= inv;
    } else {
        for (std::uint32_t k = 0; k < count; ++k, in += step) {
            a += in[0] * w[k];
            b += in[1] * w[k];
            c += in[2] * w[k];
            d += in[3] * w[k];
        }
    }
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// The pass that leaves the smaller intermediate runs first.
bool horizontal_pass_first(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
    // From 4000 x 3000 to 1000 x 300, horizontal first would keep 1000 * 3000 pixels and vertical
    // first 4000 * 300, so vertical runs first. The products are 64-bit because they can pass 32
    // bits.
    return static_cast<std::uint64_t>(tw) * sh <= static_cast<std::uint64_t>(sw) * th;
}

}  // namespace

// Counts four floats per intermediate pixel; the tap tables are not included.
std::uint64_t resample_working_bytes(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
    const std::uint64_t pixels = horizontal_pass_first(sw, sh, tw, th) ? std::uint64_t(tw) * sh : std::uint64_t(sw) * th;
    return pixels * 4 * sizeof(float);
}

Result<void> resample_rgba8(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
                            std::uint8_t* dst, std::uint32_t tw, std::uint32_t th, Filter filter) {
    // make_taps divides by the target side and steps back one from the source side, so zeros are
    // refused before it runs.
    if (sw == 0 || sh == 0) return err("source has no pixels");
    if (tw == 0 || th == 0) return err("target has no pixels");
    if (static_cast<std::uint64_t>(tw) * th * 4 > kMaxResampleBytes) return err("target size too large");
    const bool weighted = filter == Filter::Lanczos3AlphaWeighted;

    // The first pass reads the bytes (premultiplying when weighting) into a float
    // intermediate.
    const bool horizontal_first = horizontal_pass_first(sw, sh, tw, th);
    const std::uint32_t mw = horizontal_first ? tw : sw;
    const std::uint32_t mh = horizontal_first ? sh : th;
    const Taps tx = make_taps(sw, tw, filter);
    const Taps ty = make_taps(sh, th, filter);

    std::vector<float> mid(static_cast<std::size_t>(mw) * mh * 4);
    if (horizontal_first) {
        parallel_rows(sh, [&](std::size_t y) {
            const std::uint8_t* row = src + y * sw * 4;
            float* out = mid.data() + y * tw * 4;
            for (std::uint32_t x = 0; x < tw; ++x)
                convolve_u8(row + std::size_t(tx.first[x]) * 4, 4, &tx.weights[x * tx.width], tx.count[x],
                            weighted, out + x * 4);
        });
    } else {
        parallel_rows(th, [&](std::size_t y) {
            float* out = mid.data() + y * sw * 4;
            // Starts at the first contributing source row; a step of one whole row per tap then
            // moves down the column.
            const std::uint8_t* col = src + std::size_t(ty.first[y]) * sw * 4;
            for (std::uint32_t x = 0; x < sw; ++x)
                convolve_u8(col + x * 4, std::size_t(sw) * 4, &ty.weights[y * ty.width], ty.count[y],
                            weighted, out + x * 4);
        });
    }

    parallel_rows(th, [&](std::size_t y) {
        std::uint8_t* drow = dst + y * tw * 4;
        float px[4];
        for (std::uint32_t x = 0; x < tw; ++x) {
            if (horizontal_first)
                convolve(mid.data() + (std::size_t(ty.first[y]) * tw + x) * 4, std::size_t(tw) * 4,
                         &ty.weights[y * ty.width], ty.count[y], px);
            else
                convolve(mid.data() + (y * sw + tx.first[x]) * 4, 4, &tx.weights[x * tx.width], tx.count[x], px);
            std::uint8_t* d = drow + x * 4;
            const std::uint8_t a = to_u8(px[3]);
            if (weighted) {
                // With alpha rounded to 0 there is no colour to recover, so it is written as 0 and
                // the division is skipped.
                if (a == 0) {
                    d[0] = d[1] = d[2] = 0;
                } else {
                    // Undoes the first pass: colour 40 at alpha 51 is multiplied by 5 and gives
                    // 200 again. A nonzero `a` means px[3] is about 0.5 or more, and the max holds
                    // that bound.
                    const float inv = 255.0f / std::max(px[3], 0.5f);
                    d[0] = to_u8(px[0] * inv);
                    d[1] = to_u8(px[1] * inv);
                    d[2] = to_u8(px[2] * inv);
                }
            } else {
                d[0] = to_u8(px[0]);
                d[1] = to_u8(px[1]);
                d[2] = to_u8(px[2]);
            }
            d[3] = a;
        }
    });
    return {};
}

Result<PixelImage> resample(const PixelImage& image, std::uint32_t tw, std::uint32_t th, Filter filter) {
    // Tested here as well as in resample_rgba8 because the output buffer is allocated before that
    // call. A zero target passes this test, allocates nothing and is refused there.
    if (static_cast<std::uint64_t>(tw) * th * 4 > kMaxResampleBytes) return err("target size too large");
    if (image.data.size() < static_cast<std::size_t>(image.width) * image.height * bytes_per_pixel(image.layout))
        return err("source buffer is shorter than its size");
    // Storage for as_rgba8 to convert into; it has to outlive `rgba`, which may point at it.
    PixelImage converted;
    const PixelImage* rgba = &as_rgba8(image, converted);
    PixelImage out;
    out.width = tw;
    out.height = th;
    out.layout = Layout::RGBA8;
    out.data.resize(static_cast<std::size_t>(tw) * th * 4);
    QV_TRY(resample_rgba8(rgba->data.data(), rgba->width, rgba->height, out.data.data(), tw, th, filter));
    return out;
}

Result<PixelImage> resize_frame(const PixelImage& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    return resample(image, width, height, Filter::Triangle);
}

}  // namespace quorvex::engine
