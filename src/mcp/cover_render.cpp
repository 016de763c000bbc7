/*
 * Renders a cover picture from a source image and a JSON config. render_cover fixes the canvas,
 * paints the background, cuts a square out of the source, gives it rounded corners and a border,
 * lays a blurred shadow and finally places the square on top; that order is the stacking order.
 * Pictures are stored as straight-alpha RGBA8, but resampling works on premultiplied floats so
 * that transparent pixels do not tint their neighbours. The config readers supply defaults and the
 * callers clamp the numbers. Pixel loops run in parallel through for_rows, so a row function must
 * write only elements no other row writes.
 */
#include "mcp/cover_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "engine/codec/decode.h"
#include "engine/pixels/resample.h"
#include "mcp/arguments.h"
#include "mcp/regular_file.h"

// Binds the value of a Result-returning expression or returns its error.
#define COVER_CAT2(a, b) a##b
// The extra level makes the preprocessor expand __LINE__ before pasting. Pasting directly would
// give every use the same name, and two uses in one scope would clash.
#define COVER_CAT(a, b) COVER_CAT2(a, b)
#define COVER_ASSIGN(lhs, expr) COVER_ASSIGN_IMPL(COVER_CAT(cover_r_, __LINE__), lhs, expr)
// Expands to three statements in the current scope, so that `lhs` can declare a variable. As the
// body of an `if` it therefore needs braces.
#define COVER_ASSIGN_IMPL(tmp, lhs, expr)            \
    auto tmp = (expr);                               \
    if (!tmp.ok()) return ::quorvex::err(tmp.error()); \
    lhs = std::move(*tmp)

namespace quorvex::mcp {

namespace {

// Bounds the canvas and the working square of sample_square_crop alike. 4096 x 4096 is 16777216
// pixels, or 64 MiB of RGBA8.
constexpr std::uint32_t kMaxEdge = 4096;
// 256 x 1024 x 1024 bytes.
constexpr std::uint64_t kMaxBackgroundBytes = 268435456;
// Half the diagonal of a unit pixel: the distance from its centre to a corner.
constexpr double kHalfDiagonal = 0.7071067811865476;

// Runs fn(row) for rows [0, n) in chunks on the data-parallel pool.
template <typename F>
void for_rows(std::size_t n, F&& fn) {
    if (n == 0) return;
    // Aims for at most 64 pieces. For n = 800 the chunk is 13 rows and there are 62 pieces, the
    // last one covering rows 793 to 799.
    const std::size_t chunk = std::max<std::size_t>(1, (n + 63) / 64);
    const std::size_t pieces = (n + chunk - 1) / chunk;
    rt::parallel_map(pieces, [&](std::size_t p) {
        const std::size_t end = std::min(n, (p + 1) * chunk);
        for (std::size_t row = p * chunk; row < end; ++row) fn(row);
        return 0;
    });
}

std::uint8_t store_unit(float v) {
    // Integer part of 255 x value.
    float s = v * 255.0f;
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(s > 0.0f)) return 0;
    if (s >= 255.0f) return 255;
    return static_cast<std::uint8_t>(s);
}

// Truncates like store_unit but takes a value already on the 0 to 255 scale; callers that want
// rounding do it first.
std::uint8_t clamp_byte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

// Source-over for one straight-alpha pixel. The two shortcuts give exact results: a transparent
// top leaves the bottom alone and an opaque one replaces it.
void over(std::uint8_t* bottom, const std::uint8_t* top) {
    const std::uint8_t ta = top[3];
    if (ta == 0) return;
    if (ta == 255) {
        std::copy(top, top + 4, bottom);
        return;
    }
    const float at = ta / 255.0f;
    const float ab = bottom[3] / 255.0f;
    // Two layers of alpha 0.5 give 0.75. The colours below are divided by this value because the
    // result is stored unpremultiplied.
    const float a = at + ab - at * ab;
    if (a == 0.0f) return;
    for (int c = 0; c < 3; ++c) {
        const float ct = top[c] / 255.0f;
        const float cb = bottom[c] / 255.0f;
        bottom[c] = store_unit((ct * at + cb * ab * (1.0f - at)) / a);
    }
    bottom[3] = store_unit(a);
}

// Source-over of `top` onto `canvas` at (ox, oy), clipped.
void composite(engine::PixelImage& canvas, const engine::PixelImage& top, std::int64_t ox,
               std::int64_t oy) {
    const std::int64_t W = canvas.width, H = canvas.height;
    // With ox = -10 and a top 50 wide on a canvas of 100, columns 0 to 39 are painted and reading
    // starts at column 10 of `top`.
    const std::int64_t x0 = std::max<std::int64_t>(0, ox), x1 = std::min<std::int64_t>(W, ox + top.width);
    const std::int64_t y0 = std::max<std::int64_t>(0, oy), y1 = std::min<std::int64_t>(H, oy + top.height);
    if (x0 >= x1 || y0 >= y1) return;
    for_rows(static_cast<std::size_t>(y1 - y0), [&](std::size_t r) {
        const std::int64_t y = y0 + static_cast<std::int64_t>(r);
        std::uint8_t* dst = canvas.data.data() + (static_cast<std::size_t>(y) * W + x0) * 4;
        const std::uint8_t* src =
            top.data.data() + (static_cast<std::size_t>(y - oy) * top.width + (x0 - ox)) * 4;
        for (std::int64_t x = x0; x < x1; ++x, dst += 4, src += 4) over(dst, src);
    });
}

bool is_decimal_numeral(const std::string& s) {
    // Narrower than strtod, which would also take "inf", "nan", hexadecimal and leading spaces.
    // "1.", ".5" and "-2e3" pass.
    static const std::regex re(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    return std::regex_match(s, re);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::uint8_t> hex_pair(char a, char b) {
    const int hb = hex_digit(b);
    // A plus in first place counts as a sign before one digit, so "+f" is 15.
    if (a == '+' && hb >= 0) return static_cast<std::uint8_t>(hb);
    const int ha = hex_digit(a);
    if (ha < 0 || hb < 0) return err("invalid hex color");
    return static_cast<std::uint8_t>(ha * 16 + hb);
}

// A value that is absent or not a string gives the fallback, but a malformed string is an error.
Result<Rgba> color_option(const json::Value& config, std::string_view key, const char* fallback) {
    const json::Value* v = config.find(key);
    if (v && v->is_string()) return parse_color(v->as_string());
    return parse_color(fallback);
}

std::string string_option(const json::Value& config, std::string_view key, const char* fallback) {
    const json::Value* v = config.find(key);
    return v && v->is_string() ? v->as_string() : std::string(fallback);
}

// Separable Lanczos3 on premultiplied float RGBA; the support widens when shrinking.
struct Taps {
    // For output i, the weights from offset[i] on apply to count[i] input samples beginning at
    // start[i].
    std::vector<std::int32_t> start;
    std::vector<std::int32_t> count;
    std::vector<float> weights;  // count[i] weights from offset[i]
    std::vector<std::size_t> offset;
};

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula is 0/0 at the centre; its limit there is 1.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    const double scale = static_cast<double>(in) / out;
    // Shrinking widens the kernel so that every input sample contributes. From 400 to 100 the
    // support is 12, so an output away from the edges draws on 24 inputs; enlarging keeps the
    // support at 3.
    const double stretch = std::max(1.0, scale);
    const double support = 3.0 * stretch;
    for (std::uint32_t i = 0; i < out; ++i) {
        // Works with pixel centres: shrinking 400 to 100, output 0 is centred at 2.0 on the input
        // axis.
        const double centre = (i + 0.5) * scale;
        std::int64_t lo = static_cast<std::int64_t>(std::floor(centre - support));
        std::int64_t hi = static_cast<std::int64_t>(std::ceil(centre + support));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, in);
        t.offset.push_back(t.weights.size());
        double sum = 0;
        const std::size_t first = t.weights.size();
        for (std::int64_t j = lo; j < hi; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / stretch);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Dividing by the sum keeps flat areas at their brightness, also at the edges, where part
        // of the kernel has been cut off.
        if (sum != 0)
            for (std::size_t k = first; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
        t.start.push_back(static_cast<std::int32_t>(lo));
        t.count.push_back(static_cast<std::int32_t>(hi - lo));
    }
    return t;
}

// Straight-alpha RGBA8 from one row of premultiplied float RGBA.
void store_straight_row(const float* in, std::uint8_t* out, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
        // Lanczos has negative lobes, so alpha and colour can overshoot and need clamping.
        const float a = std::clamp(in[3], 0.0f, 1.0f);
        // Also keeps the division by alpha below from dividing by zero.
        if (!(a > 0.0f)) {
            std::fill(out, out + 4, 0);
            continue;
        }
        for (int c = 0; c < 3; ++c)
            out[c] = clamp_byte(std::floor(std::min(1.0f, std::max(0.0f, in[c] / a)) * 255.0f + 0.5f));
        out[3] = clamp_byte(std::round(a * 255.0f));
    }
}

// n x n premultiplied float RGBA to S x S straight RGBA8 into `q`. The input is released
// after the horizontal pass, and the vertical pass writes bytes directly, so at most the
// input and one n x S float picture are alive at once.
void resize_float_into(std::unique_ptr<float[]> src, std::uint32_t n, std::uint32_t S, engine::PixelImage& q) {
    // Both pictures are square, so one table serves the horizontal and the vertical pass.
    const Taps taps = make_taps(n, S);
    // Left uninitialised because the horizontal pass writes every element before the vertical pass
    // reads it.
    auto mid = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(n) * S * 4);
    for_rows(n, [&](std::size_t y) {
        const float* row = src.get() + y * n * 4;
        float* out = mid.get() + y * S * 4;
        for (std::uint32_t x = 0; x < S; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = taps.weights.data() + taps.offset[x];
            for (std::int32_t k = 0; k < taps.count[x]; ++k) {
                const float* p = row + static_cast<std::size_t>(taps.start[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            }
            std::copy(acc, acc + 4, out + x * 4);
        }
    });
    src.reset();
    for_rows(S, [&](std::size_t y) {
        thread_local std::vector<float> out;
        // The buffer is reused by its thread, so it must be cleared before the weighted rows are
        // added up.
        out.assign(static_cast<std::size_t>(S) * 4, 0.0f);
        const float* w = taps.weights.data() + taps.offset[y];
        for (std::int32_t k = 0; k < taps.count[y]; ++k) {
            const float* row = mid.get() + static_cast<std::size_t>(taps.start[y] + k) * S * 4;
            const float wk = w[k];
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += wk * row[i];
        }
        store_straight_row(out.data(), q.data.data() + y * S * 4, S);
    });
}

// One line of the separable Gaussian: `c` points at n values with `radius` zeros before
// them and radius + 8 after; `half` holds the kernel's centre and one side.
void blur_line(const float* c, float* out, std::size_t n, const std::vector<float>& half) {
    const std::size_t radius = half.size() - 1;
    for (std::size_t x = 0; x < n; x += 8) {
        // Eight outputs at a time in a fixed-size block, which the compiler keeps in vector registers.
        float acc[8];
        // May read up to 7 values beyond the line in the last block; the padding of radius + 8
        // after the line covers this together with the kernel's reach.
        for (int l = 0; l < 8; ++l) acc[l] = half[0] * c[x + l];
        for (std::size_t i = 1; i <= radius; ++i) {
            const float k = half[i];
            const float* lo = c + x - i;
            const float* hi = c + x + i;
            for (int l = 0; l < 8; ++l) acc[l] += k * (lo[l] + hi[l]);
        }
        // Only the part inside the line is stored: for n = 20 the block at 16 copies 4 values.
        const std::size_t m = std::min<std::size_t>(8, n - x);
        std::copy(acc, acc + m, out + x);
    }
}

// Gaussian blur of the 8-bit mask inside the box [bx0, bx1) x [by0, by1); zero beyond the
// canvas. The mask is zero outside the box, so each pass pads its line with zeros. The
// first pass writes its rows transposed, so the second also runs along contiguous memory.
void gaussian_blur_box(std::vector<std::uint8_t>& mask, std::uint32_t W, std::int64_t bx0,
                       std::int64_t bx1, std::int64_t by0, std::int64_t by1, float sigma) {
    // Three sigmas on each side: sigma 10 gives radius 30, a kernel 61 wide.
    const std::size_t radius = static_cast<std::size_t>(std::ceil(3.0f * sigma));
    std::vector<float> half(radius + 1);
    float sum = 0;
    for (std::size_t i = 0; i <= radius; ++i) {
        half[i] = std::exp(-(static_cast<float>(i) * i) / (2.0f * sigma * sigma));
        // Side weights count twice because `half` stores one side of a symmetric kernel. After the
        // division the full kernel adds up to 1.
        sum += i == 0 ? half[i] : 2 * half[i];
    }
    for (float& k : half) k /= sum;
    const std::size_t bw = static_cast<std::size_t>(bx1 - bx0), bh = static_cast<std::size_t>(by1 - by0);
    // Column x of the box is row x here; every element is written by the first pass.
    auto transposed = std::make_unique_for_overwrite<float[]>(bw * bh);

    auto blur_lines = [&](std::size_t lines, std::size_t n, auto&& load, auto&& store) {
        for_rows(lines, [&](std::size_t line) {
            thread_local std::vector<float> padded, out;
            // Leaves `radius` zeros in front of the line and radius + 8 behind it, as blur_line
            // requires.
            padded.assign(n + 2 * radius + 8, 0.0f);
            out.resize(n);
            // `load` returns false for a line of zeros, whose blur is zero anyway, so the kernel
            // is skipped.
            if (!load(line, padded.data() + radius)) {
                std::fill(out.begin(), out.end(), 0.0f);
            } else {
                blur_line(padded.data() + radius, out.data(), n, half);
            }
            store(line, out.data());
        });
    };
    blur_lines(
        bh, bw,
        [&](std::size_t r, float* dst) {
            const std::uint8_t* row = mask.data() + (by0 + static_cast<std::int64_t>(r)) * W + bx0;
            bool any = false;
            for (std::size_t x = 0; x < bw; ++x) {
                dst[x] = row[x];
                any |= row[x] != 0;
            }
            return any;
        },
        [&](std::size_t r, const float* line) {
            // Line r writes only the elements with index r modulo bh, so parallel lines do not
            // touch each other's data.
            for (std::size_t x = 0; x < bw; ++x) transposed[x * bh + r] = line[x];
        });
    blur_lines(
        bw, bh,
        [&](std::size_t x, float* dst) {
            std::copy_n(transposed.get() + x * bh, bh, dst);
            return true;
        },
        [&](std::size_t x, const float* line) {
            std::uint8_t* col = mask.data() + by0 * W + bx0 + static_cast<std::int64_t>(x);
            // Rounding to bytes happens once, after both passes. Overwriting the mask is possible
            // here because the first pass has finished reading it.
            for (std::size_t y = 0; y < bh; ++y) col[y * W] = clamp_byte(std::round(line[y]));
        });
}

Result<void> draw_background_image(engine::PixelImage& canvas, const std::string& path,
                                   std::int64_t bx, std::int64_t by, std::int64_t bgW,
                                   std::int64_t bgH) {
    COVER_ASSIGN(auto bytes, read_bounded(path, kMaxBackgroundBytes, "read background image: ",
                                    "background image exceeds 256 MB"));
    // Orientation metadata is not applied: the picture is drawn as its pixels are stored.
    auto decoded = engine::decode_raster(
        engine::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        {.apply_orientation = false});
    if (!decoded) return err("decode background image: " + decoded.error());
    engine::PixelImage img = engine::to_rgba8(*decoded);
    // The larger ratio makes the picture fill the area in both directions. A 600 x 600 image for a
    // 1200 x 800 area gets k = 2 and becomes 1200 x 1200.
    const float k = std::max(static_cast<float>(bgW) / img.width, static_cast<float>(bgH) / img.height);
    const std::int64_t nw = std::max<std::int64_t>(1, saturate_i64(std::ceil(static_cast<double>(img.width * k))));
    const std::int64_t nh = std::max<std::int64_t>(1, saturate_i64(std::ceil(static_cast<double>(img.height * k))));
    if (nw > std::numeric_limits<std::uint32_t>::max() || nh > std::numeric_limits<std::uint32_t>::max())
        return err("target size too large");
    COVER_ASSIGN(auto scaled, engine::resample(img, static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh),
                                         engine::Filter::Lanczos3));
    // Centres the surplus: in that example 400 rows are too many, so the picture starts 200 rows
    // above `by`. composite cuts off what lies outside the canvas.
    composite(canvas, scaled, bx - (nw - bgW) / 2, by - (nh - bgH) / 2);
    return {};
}

}  // namespace

Result<std::string> read_bounded(const std::string& path, std::uint64_t limit, const char* prefix,
                                 const char* too_large) {
    auto opened = open_regular_file(path, prefix);
    if (!opened) return err(opened.error());
    const files::Fd fd = std::move(*opened);
    struct stat st {};
    // Asks the open descriptor, not the path, so the size belongs to the same file that is read
    // below.
    if (::fstat(fd.get(), &st) != 0) return err(std::string(prefix) + last_os_error_text());
    // Refuses an oversized regular file before reading it.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return err(too_large);
    auto data = files::read_fd(fd.get(), limit);
    if (!data) return err(std::string(prefix) + data.error());
    // Checked again on the bytes read, since a file can grow after fstat and the first test covers
    // regular files only.
    if (data->size() > limit) return err(too_large);
    return std::move(*data);
}

std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    // The bound lies a little below 2^63 (about 9.223e18). Casting a double beyond the range would
    // be undefined behaviour, so values near the end saturate early.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Three outcomes: a usable value, the fallback, or nullopt. A JSON number that is negative,
// fractional or too large gives nullopt, which render_cover reports as an error; text that does
// not parse, such as "abc", quietly gives the fallback.
std::optional<std::uint32_t> config_u32(const json::Value& config, std::string_view key, std::uint32_t fallback) {
    const json::Value* v = config.find(key);
    if (!v) return fallback;
    if (v->is_number()) {
        const auto n = integral_number(*v);
        if (n && *n >= 0 && *n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*n);
        return std::nullopt;
    }
    if (v->is_string()) {
        std::string_view s = v->as_string();
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return fallback;
        std::uint64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return fallback;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // Testing after each digit keeps n within 32 bits before the next multiplication, so
            // the 64-bit sum cannot overflow however long the text is.
            if (n > std::numeric_limits<std::uint32_t>::max()) return fallback;
        }
        return static_cast<std::uint32_t>(n);
    }
    return fallback;
}

double config_number(const json::Value& config, std::string_view key, double fallback) {
    const json::Value* v = config.find(key);
    if (!v) return fallback;
    if (v->is_number()) return *v->get_double();
    if (v->is_string() && is_decimal_numeral(v->as_string())) {
        errno = 0;
        // Text such as "1e999" comes back as infinity, so callers have to clamp the result.
        return std::strtod(v->as_string().c_str(), nullptr);
    }
    return fallback;
}

// True unless the value is false or the string "false". An absent key, null and even 0 count as
// true.
bool config_bool(const json::Value& config, std::string_view key) {
    const json::Value* v = config.find(key);
    if (!v) return true;
    if (v->is_bool()) return v->as_bool();
    return !(v->is_string() && v->as_string() == "false");
}

// Reads from the nested `crop` object and, unlike config_number, does not accept numbers written
// as strings.
double crop_number(const json::Value& config, std::string_view key, double fallback) {
    const json::Value* crop = config.find("crop");
    if (!crop || !crop->is_object()) return fallback;
    const json::Value* v = crop->find(key);
    if (v && v->is_number()) return *v->get_double();
    return fallback;
}

Result<Rgba> parse_color(std::string_view text) {
    constexpr const char* kForm = "color must be #RRGGBB or #RRGGBBAA";
    if (text.empty() || text.front() != '#') return err(kForm);
    std::string_view rest = text.substr(1);
    for (char c : rest)
        if (static_cast<unsigned char>(c) >= 0x80) return err(kForm);
    // Counts the digits after '#': "#5b21b6" gives 91, 33, 182 and, without a fourth pair, alpha
    // 255.
    if (rest.size() != 6 && rest.size() != 8) return err(kForm);
    Rgba out;
    COVER_ASSIGN(out.r, hex_pair(rest[0], rest[1]));
    COVER_ASSIGN(out.g, hex_pair(rest[2], rest[3]));
    COVER_ASSIGN(out.b, hex_pair(rest[4], rest[5]));
    out.a = 255;
    if (rest.size() == 8) {
        COVER_ASSIGN(out.a, hex_pair(rest[6], rest[7]));
    }
    return out;
}

// Share of pixel (x, y), from 0 to 1, that lies inside a rounded square of side S after moving its
// edge inwards by `inset`. render_cover calls it with inset 0 for the outline and with the border
// width for the inner edge.
double rounded_coverage(double x, double y, double S, double r, double inset) {
    const double h = S / 2;
    const double d = h - inset;
    // The inset has used up the whole square, so nothing is inside.
    if (d <= 0) return 0;
    // The corner radius shrinks along with the inset, which keeps the border equally wide around
    // the corners.
    const double l = std::clamp(r - inset, 0.0, d);
    auto dist = [&](double px, double py) {
        // Signed distance to the outline, measured from the centre of the corner arc: negative
        // inside, positive outside.
        const double mx = std::fabs(px - h) - (d - l);
        const double my = std::fabs(py - h) - (d - l);
        return std::min(std::max(mx, my), 0.0) + std::hypot(std::max(mx, 0.0), std::max(my, 0.0)) - l;
    };
    const double c = dist(x + 0.5, y + 0.5);
    // Beyond half a diagonal the outline cannot cross the pixel, so only pixels near the edge pay
    // for the samples below.
    if (c < -kHalfDiagonal) return 1;
    if (c > kHalfDiagonal) return 0;
    // An 8 x 8 grid of sample points: 16 of them inside give 0.25.
    int count = 0;
    for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 8; ++m)
            if (dist(x + (k + 0.5) / 8, y + (m + 0.5) / 8) <= 0) ++count;
    return count / 64.0;
}

// A crop that fits is pushed back into the image: dim 1000, side 400, centre 100 gives -100,
// clamped to 0. One larger than the image stays where it is centred, for instance at -500 for side
// 2000 and centre 500, and its margins become transparent.
double crop_origin(double dim, double side, double centre) {
    const double o = centre - side / 2;
    if (side <= dim) return std::clamp(o, 0.0, dim - side);
    return o;
}

Result<engine::PixelImage> sample_square_crop(const engine::PixelImage& source, std::uint32_t S,
                                              double left, double top, double side) {
    // Samples the crop at roughly source resolution first, one sample per source pixel up to 4096,
    // and leaves the change of size to the Lanczos step.
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(saturate_i64(std::ceil(side)), 1, kMaxEdge));
    const std::int64_t sw = source.width, sh = source.height;
    auto work = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(n) * n * 4);
    for_rows(n, [&](std::size_t j) {
        float* out = work.get() + j * n * 4;
        std::fill(out, out + static_cast<std::size_t>(n) * 4, 0.0f);
        // Maps the centre of a sample row to source rows, where whole numbers are pixel centres.
        // With side = n and top = 10, row 0 gives exactly 10 and no blending.
        const double v = (j + 0.5) * side / n + top - 0.5;
        const double y0d = std::floor(v);
        const float fy = static_cast<float>(v - y0d);
        const std::int64_t y0 = saturate_i64(y0d);
        for (std::uint32_t i = 0; i < n; ++i, out += 4) {
            const double u = (i + 0.5) * side / n + left - 0.5;
            const double x0d = std::floor(u);
            const float fx = static_cast<float>(u - x0d);
            const std::int64_t x0 = saturate_i64(x0d);
            const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const std::int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1};
            const std::int64_t ys[4] = {y0, y0, y0 + 1, y0 + 1};
            for (int q = 0; q < 4; ++q) {
                // Neighbours outside the source add nothing and the weights are not rescaled, so
                // alpha fades out at the image border.
                if (xs[q] < 0 || ys[q] < 0 || xs[q] >= sw || ys[q] >= sh) continue;
                const std::uint8_t* p = source.data.data() + (static_cast<std::size_t>(ys[q]) * sw + xs[q]) * 4;
                const float a = p[3] / 255.0f;
                // Colour is weighted by its alpha, which makes the working picture premultiplied,
                // as store_straight_row expects.
                for (int c = 0; c < 3; ++c) out[c] += w[q] * a * p[c] / 255.0f;
                out[3] += w[q] * a;
            }
        }
    });
    engine::PixelImage q;
    q.width = S;
    q.height = S;
    q.layout = engine::Layout::RGBA8;
    q.data.resize(static_cast<std::size_t>(S) * S * 4);
    if (n != S) {
        resize_float_into(std::move(work), n, S, q);
    } else {
        for_rows(S, [&](std::size_t y) {
            store_straight_row(work.get() + y * S * 4, q.data.data() + y * S * 4, S);
        });
    }
    return q;
}

// `source` must be RGBA8, since the sampler reads four bytes per pixel. The canvas size is checked
// before anything is allocated.
Result<Cover> render_cover(const engine::PixelImage& source, const json::Value& config) {
    const auto width = config_u32(config, "canvasW", 1200);
    const auto height = config_u32(config, "canvasH", 800);
    if (!width || !height || *width == 0 || *height == 0 || *width > kMaxEdge || *height > kMaxEdge)
        return err("canvas dimensions exceed 4096 per edge or 16 megapixels");
    const std::uint32_t W = *width, H = *height;
    Cover cover;
    engine::PixelImage& canvas = cover.canvas;
    canvas.width = W;
    canvas.height = H;
    canvas.layout = engine::Layout::RGBA8;
    canvas.data.assign(static_cast<std::size_t>(W) * H * 4, 0);

    cover.transparent = config_bool(config, "transparent");
    if (!cover.transparent) {
        // `bgColor` is parsed only for an opaque background; a malformed one goes unnoticed while
        // `transparent` is on.
        COVER_ASSIGN(Rgba bg, color_option(config, "bgColor", "#f6f8fb"));
        for (std::size_t i = 0; i < canvas.data.size(); i += 4) {
            canvas.data[i] = bg.r;
            canvas.data[i + 1] = bg.g;
            canvas.data[i + 2] = bg.b;
            canvas.data[i + 3] = bg.a;
        }
    }

    const double padding = std::clamp(config_number(config, "bgPadding", 0), 0.0, 100.0);
    // Padding is the percentage taken off in halves: 10 gives f = 0.95, so 1200 x 800 becomes 1140
    // x 760, placed at (30, 20).
    const float f = 1.0f - static_cast<float>(padding) / 200.0f;
    const std::int64_t bgW = std::max<std::int64_t>(1, saturate_i64(std::round(W * f)));
    const std::int64_t bgH = std::max<std::int64_t>(1, saturate_i64(std::round(H * f)));
    const std::int64_t bx = (static_cast<std::int64_t>(W) - bgW) / 2;
    const std::int64_t by = (static_cast<std::int64_t>(H) - bgH) / 2;
    if (const json::Value* bgi = config.find("backgroundImagePath"); bgi && bgi->is_string())
        QV_TRY(draw_background_image(canvas, bgi->as_string(), bx, by, bgW, bgH));

    const double inner = config_number(config, "innerSize", 0.52 * H);
    // Limited by the longer canvas edge, so the square may stick out over the shorter one. The
    // default for a height of 800 is 416.
    const std::uint32_t S = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        saturate_i64(std::clamp(std::isnan(inner) ? 1.0 : inner, 1.0, static_cast<double>(std::max(W, H)))), 1,
        std::max(W, H)));

    double z = config_number(config, "zoom", 100);
    z = std::isnan(z) ? 10.0 : std::clamp(z, 10.0, 500.0);
    const double sw = source.width, sh = source.height;
    // Zoom 200 on a 1000 x 600 source takes a square of 300; zoom 50 takes 1200, which reaches
    // beyond the image.
    const double side = std::min(sw, sh) / (z / 100);
    const double left = crop_origin(sw, side, crop_number(config, "centerX", sw * 0.5));
    const double top = crop_origin(sh, side, crop_number(config, "centerY", sh * 0.5));
    COVER_ASSIGN(engine::PixelImage q, sample_square_crop(source, S, left, top, side));

    // At the upper limit of S / 2 the square becomes a circle.
    const double r = std::clamp(config_number(config, "borderRadius", 24), 0.0, S / 2.0);
    const std::string border_type = string_option(config, "borderType", "none");
    const std::int64_t bw =
        saturate_i64(std::clamp(config_number(config, "borderWidth", 4), 0.0, 40.0));
    // Parsed even when no border is drawn, so a malformed colour is an error either way;
    // `shadowColor` behaves the same.
    COVER_ASSIGN(Rgba border, color_option(config, "borderColor", "#ffffff"));
    const bool shadow = config_bool(config, "enableShadow");
    const std::int64_t b = saturate_i64(std::clamp(config_number(config, "shadowBlur", 20), 0.0, 150.0));
    COVER_ASSIGN(Rgba shadow_color, color_option(config, "shadowColor", "#5b21b6"));

    for_rows(S, [&](std::size_t y) {
        std::uint8_t* p = q.data.data() + y * S * 4;
        for (std::uint32_t x = 0; x < S; ++x, p += 4) {
            const double cov = rounded_coverage(x, static_cast<double>(y), S, r, 0);
            // Besides clearing the outside, this keeps the division by `cov` below from dividing
            // by zero.
            if (cov == 0) {
                std::fill(p, p + 4, 0);
                continue;
            }
            bool draw = false;
            // The width is tested first because the dash length divides by it. Dashes follow x +
            // y: with width 4, 12 steps are drawn and 12 left out. Any type other than "none" and
            // "dashed" gives a solid border.
            if (bw != 0 && border_type != "none")
                draw = border_type != "dashed" || ((x + y) / static_cast<std::size_t>(3 * bw)) % 2 == 0;
            if (draw) {
                const double inner_cov = rounded_coverage(x, static_cast<double>(y), S, r, static_cast<double>(bw));
                // The ring is what the outline covers and the inner edge does not. It is divided
                // by `cov` because the pixel's alpha is multiplied by `cov` afterwards; otherwise
                // the edge would be thinned twice.
                const std::uint8_t top_px[4] = {
                    border.r, border.g, border.b,
                    clamp_byte(std::round(std::max(cov - inner_cov, 0.0) * border.a / cov))};
                over(p, top_px);
            }
            p[3] = clamp_byte(std::round(p[3] * cov));
        }
    });

    // Both can be negative: S = 1200 on a height of 800 gives Y = -200.
    const std::int64_t X = (static_cast<std::int64_t>(W) - S) / 2;
    const std::int64_t Y = (static_cast<std::int64_t>(H) - S) / 2;

    if (shadow && b != 0) {
        // The shadow sits lower than the square by a third of the blur: 6 rows for a blur of 20.
        const std::int64_t my = Y + b / 3;
        const std::int64_t x0 = std::max<std::int64_t>(0, X), x1 = std::min<std::int64_t>(W, X + S);
        const std::int64_t y0 = std::max<std::int64_t>(0, my), y1 = std::min<std::int64_t>(H, my + S);
        if (x0 < x1 && y0 < y1) {
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(W) * H, 0);
            // The mask takes the square's finished alpha, so the shadow follows the rounded
            // corners and transparent parts of the source.
            for (std::int64_t y = y0; y < y1; ++y)
                for (std::int64_t x = x0; x < x1; ++x)
                    mask[y * W + x] = q.data[((y - my) * S + (x - X)) * 4 + 3];
            const float sigma = static_cast<float>(b) / 2.0f;
            // Must match the radius in gaussian_blur_box: a blur of 20 gives sigma 10 and 30
            // pixels on each side. A smaller box would cut the shadow off.
            const std::int64_t reach = static_cast<std::int64_t>(std::ceil(3.0f * sigma));
            const std::int64_t bx0 = std::max<std::int64_t>(0, x0 - reach), bx1 = std::min<std::int64_t>(W, x1 + reach);
            const std::int64_t by0 = std::max<std::int64_t>(0, y0 - reach), by1 = std::min<std::int64_t>(H, y1 + reach);
            gaussian_blur_box(mask, W, bx0, bx1, by0, by1, sigma);
            for_rows(static_cast<std::size_t>(by1 - by0), [&](std::size_t rr) {
                const std::int64_t y = by0 + static_cast<std::int64_t>(rr);
                for (std::int64_t x = bx0; x < bx1; ++x) {
                    const std::uint8_t m = mask[y * W + x];
                    // Dividing by 510, twice 255, halves the opacity: full mask and full colour
                    // alpha give 127.
                    const std::uint8_t px[4] = {shadow_color.r, shadow_color.g, shadow_color.b,
                                                static_cast<std::uint8_t>(m * shadow_color.a / 510)};
                    over(canvas.data.data() + (y * W + x) * 4, px);
                }
            });
        }
    }

    // Drawn last so that the square covers its own shadow.
    composite(canvas, q, X, Y);
    return cover;
}

}  // namespace quorvex::mcp
