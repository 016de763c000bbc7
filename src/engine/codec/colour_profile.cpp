/*
 * Works out which colour space a file's pixels are in and converts them to sRGB. A source
 * description becomes a Little CMS profile, and conversion() drops it when it is missing, unusable
 * or too close to sRGB to matter. What remains runs either on integer tables built here, for 8-bit
 * RGB from a plain matrix profile, or through a library transform. Whole images go through
 * convert_to_srgb; SrgbRows keeps the same choice for decoders that work by rows. Rows run in
 * parallel and share one read-only converter.
 */
#include "engine/codec/colour_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <lcms2.h>

#include "engine/codec/colour_matrix.h"
#include "engine/pixels/parallel_rows.h"

namespace quorvex::engine {

namespace {

// Larger than any real profile (a JPEG carries at most 255 chunks of 65519 bytes).
constexpr std::size_t kMaxProfileBytes = 16u << 20;

// The library's profiles and transforms are both void pointers. Separate deleters make the two
// owners different types, so one cannot be assigned to the other.
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformClose {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
struct CurveFree {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformClose>;
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

// Little CMS type 4: (a * x + b) ^ g from the last parameter up, c * x below it. The parameters
// stand in the order g, a, b, c, d.
Curve srgb_curve() {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

Curve gamma_curve(double g) { return Curve(cmsBuildGamma(nullptr, g)); }

// All three channels share one curve. A curve that could not be built gives no profile, which
// callers take as nothing to convert.
Profile rgb_profile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, const Curve& curve) {
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

Profile grey_profile(const Curve& curve) {
    if (!curve) return nullptr;
    return Profile(cmsCreateGrayProfile(&kD65, curve.get()));
}

// Grey pixels stay one channel, so their target is a grey profile with sRGB's curve rather than
// sRGB itself.
Profile target_profile(bool grey) {
    if (!grey) return Profile(cmsCreate_sRGBProfile());
    return grey_profile(srgb_curve());
}

// The curve a coded transfer names; nullopt for one not handled (PQ, HLG, logarithmic).
// The BT.709 family counts as sRGB, as displays show it.
std::optional<Curve> coded_curve(std::uint16_t transfer) {
    // Code 2, the default in CodedColour, means unspecified and is taken as sRGB too.
    switch (transfer) {
        case 1: case 2: case 6: case 7: case 13: case 14: case 15: return srgb_curve();
        case 4: return gamma_curve(2.2);
        case 5: return gamma_curve(2.8);
        case 8: return gamma_curve(1.0);
        default: return std::nullopt;
    }
}

struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
};

// Luminance is fixed at 1: these points give chromaticity alone.
constexpr cmsCIExyY xy(double x, double y) { return {x, y, 1.0}; }

// White point and primaries by code. Code 2 again falls back to sRGB's, and a code not listed
// gives none, so the pixels stay as decoded.
std::optional<Primaries> coded_primaries(std::uint16_t code) {
    constexpr cmsCIExyY kC = xy(0.310, 0.316);
    switch (code) {
        case 1: case 2: return Primaries{kD65, {xy(0.64, 0.33), xy(0.30, 0.60), xy(0.15, 0.06)}};
        case 4: return Primaries{kC, {xy(0.67, 0.33), xy(0.21, 0.71), xy(0.14, 0.08)}};
        case 5: return Primaries{kD65, {xy(0.64, 0.33), xy(0.29, 0.60), xy(0.15, 0.06)}};
        case 6: case 7: return Primaries{kD65, {xy(0.630, 0.340), xy(0.310, 0.595), xy(0.155, 0.070)}};
        case 8: return Primaries{kC, {xy(0.681, 0.319), xy(0.243, 0.692), xy(0.145, 0.049)}};
        case 9: return Primaries{kD65, {xy(0.708, 0.292), xy(0.170, 0.797), xy(0.131, 0.046)}};
        case 11: return Primaries{xy(0.314, 0.351), {xy(0.680, 0.320), xy(0.265, 0.690), xy(0.150, 0.060)}};
        case 12: return Primaries{kD65, {xy(0.680, 0.320), xy(0.265, 0.690), xy(0.150, 0.060)}};
        case 22: return Primaries{kD65, {xy(0.630, 0.340), xy(0.295, 0.605), xy(0.155, 0.077)}};
        default: return std::nullopt;
    }
}

// sRGB files were written with a file gamma of about 1 / 2.2 and sRGB's chromaticities
// before the sRGB chunk: such files are sRGB.
bool srgb_like_gamma(double file_gamma) { return std::abs(1.0 / file_gamma - 2.2) < 0.05; }

// The order is that of ColourSource: white first, then red, green and blue, x before y.
bool srgb_like_chromaticities(const std::array<double, 8>& c) {
    constexpr double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    for (int i = 0; i < 8; ++i)
        if (std::abs(c[i] - srgb[i]) > 0.01) return false;
    return true;
}

Profile png_profile(const ColourSource& s, bool grey) {
    // Keeps 1 / gamma finite and sensible. Written as a negated range so that NaN is refused as
    // well.
    if (s.gamma && !(*s.gamma > 0.01 && *s.gamma < 10.0)) return nullptr;
    const bool srgb_primaries = grey || !s.chromaticities || srgb_like_chromaticities(*s.chromaticities);
    // A file gamma of 0.45455 gives 1 / 0.45455 = 2.2 and counts as sRGB; one of 1.0 gives 1.0,
    // linear light, and goes on to be converted. Primaries mean nothing for grey, so there the
    // gamma alone decides.
    if (srgb_primaries && (!s.gamma || srgb_like_gamma(*s.gamma))) return nullptr;
    // Whichever of gamma and chromaticities is missing is filled in from sRGB.
    Curve curve = s.gamma ? gamma_curve(1.0 / *s.gamma) : srgb_curve();
    if (grey) return grey_profile(curve);
    Primaries p = *coded_primaries(1);
    if (const auto& c = s.chromaticities) {
        const auto& v = *c;
        // The file's numbers are unchecked until here: each must lie strictly between 0 and 1, and
        // NaN fails the test too.
        for (int i = 0; i < 8; i += 2)
            if (!(v[i] > 0.0 && v[i] < 1.0 && v[i + 1] > 0.0 && v[i + 1] < 1.0)) return nullptr;
        p = Primaries{xy(v[0], v[1]), {xy(v[2], v[3]), xy(v[4], v[5]), xy(v[6], v[7])}};
    }
    return rgb_profile(p.white, p.rgb, curve);
}

// Needs a known transfer and, for colour, known primaries: half a description is not used. Grey
// returns before the primaries are looked at.
Profile coded_profile(const CodedColour& c, bool grey) {
    auto curve = coded_curve(c.transfer);
    if (!curve) return nullptr;
    if (grey) return grey_profile(*curve);
    auto p = coded_primaries(c.primaries);
    if (!p) return nullptr;
    return rgb_profile(p->white, p->rgb, *curve);
}

// The profile the pixels are in, or none when the source names none that can be used.
Profile source_profile(const ColourSource& s, bool grey) {
    const cmsColorSpaceSignature wanted = grey ? cmsSigGrayData : cmsSigRgbData;
    // An embedded profile outranks everything else the file says. If it is too large, unreadable
    // or for another kind of pixel, the result is none; the weaker hints are not tried in its
    // place.
    if (!s.icc.empty()) {
        if (s.icc.size() > kMaxProfileBytes) return nullptr;
        Profile p(cmsOpenProfileFromMem(s.icc.data(), static_cast<cmsUInt32Number>(s.icc.size())));
        if (p && cmsGetColorSpace(p.get()) == wanted) return p;
        return nullptr;
    }
    // The sRGB mark comes next and overrides gamma, chromaticities and coded colour.
    if (s.srgb) return nullptr;
    if (s.coded) return coded_profile(*s.coded, grey);
    if (s.gamma || s.chromaticities) return png_profile(s, grey);
    return nullptr;
}

constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;  // one transform, many threads

// No flag asks for alpha to be copied, so the library skips the extra channel. That suits in-place
// use; a separate output buffer would be left without alpha.
Transform make_transform(void* from, cmsUInt32Number in, void* to, cmsUInt32Number out) {
    return Transform(cmsCreateTransform(from, in, to, out, INTENT_PERCEPTUAL, kFlags));
}

// A conversion that moves no 8-bit value by more than one step changes nothing a user can
// see; such a profile is sRGB under another name, and its pixels are kept as decoded.
std::vector<std::uint8_t> identity_samples(bool grey) {
    // Grey tries all 256 levels. Colour takes every 17th level, 0 to 255, which is 16 a channel
    // and 16 * 16 * 16 = 4096 colours.
    std::vector<std::uint8_t> in;
    if (grey) {
        for (int v = 0; v < 256; ++v) in.push_back(static_cast<std::uint8_t>(v));
    } else {
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 17) in.insert(in.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    }
    return in;
}

bool moves_nothing(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
    return true;
}

bool near_identity(void* from, void* to, bool grey) {
    const std::vector<std::uint8_t> in = identity_samples(grey);
    std::vector<std::uint8_t> out(in.size());
    const cmsUInt32Number format = grey ? TYPE_GRAY_8 : TYPE_RGB_8;
    Transform t = make_transform(from, format, to, format);
    if (!t) return true;  // unusable: nothing is converted
    // The library counts pixels, not bytes: 12288 RGB bytes are 4096 pixels.
    cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / (grey ? 1 : 3)));
    return moves_nothing(in, out);
}

// Grey layouts map to grey formats and colour layouts to RGB ones, in step with is_grey, which
// picks the profile. A transform fails to build if format and profile disagree.
cmsUInt32Number lcms_format(Layout l) {
    switch (l) {
        case Layout::L8: return TYPE_GRAY_8;
        case Layout::LA8: return TYPE_GRAYA_8;
        case Layout::RGB8: return TYPE_RGB_8;
        case Layout::RGBA8: return TYPE_RGBA_8;
        case Layout::L16: return TYPE_GRAY_16;
        case Layout::LA16: return TYPE_GRAYA_16;
        case Layout::RGB16: return TYPE_RGB_16;
        case Layout::RGBA16: return TYPE_RGBA_16;
        case Layout::RGB32F: return TYPE_RGB_FLT;
        case Layout::RGBA32F: return TYPE_RGBA_FLT;
    }
    return 0;
}

bool is_grey(Layout l) { return channels(l) <= 2; }

// Fills a row-major matrix from linear RGB to XYZ with the colorants as columns: red's X, Y and Z
// land in out[0], out[3] and out[6]. A missing tag gives false, and out may then be partly filled.
bool colorants(void* profile, double out[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* v = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!v) return false;
        out[c] = v->X;
        out[3 + c] = v->Y;
        out[6 + c] = v->Z;
    }
    return true;
}

// An RGB profile that is its colorants and curves alone. The library takes a LUT tag
// over them where a profile holds both.
bool plain_matrix_shaper(void* p) {
    if (!cmsIsMatrixShaper(p) || cmsGetColorSpace(p) != cmsSigRgbData) return false;
    const cmsTagSignature luts[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                    cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
    for (auto tag : luts)
        if (cmsIsTag(p, tag)) return false;
    return true;
}

// A matrix/TRC profile with sRGB's colorants and curve, found without building a transform
// (which takes milliseconds): the common sRGB profiles, at no cost worth a mention.
bool srgb_matrix_shaper(void* from, void* srgb) {
    if (!plain_matrix_shaper(from)) return false;
    double a[9], b[9];
    if (!colorants(from, a) || !colorants(srgb, b)) return false;
    // The colorants come first as the cheaper test: nine numbers against many curve evaluations.
    for (int i = 0; i < 9; ++i)
        if (std::abs(a[i] - b[i]) > 0.002) return false;
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    // sRGB has the same curve in all three channels, so its red one serves as the reference for
    // each.
    const auto* reference = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    if (!reference) return false;
    for (auto tag : curves) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(from, tag));
        if (!curve) return false;
        // Compared at 1/32, 2/32 and so on up to 1, in linear light.
        for (int i = 1; i <= 32; ++i) {
            const float v = i / 32.0f;
            if (std::abs(cmsEvalToneCurveFloat(curve, v) - cmsEvalToneCurveFloat(reference, v)) > 0.002f) return false;
        }
    }
    return true;
}

// Inverse by cofactors. Row and column are swapped in the indices, and taking them cyclically (mod
// 3) brings the signs out right. For r = 0, c = 1 it gives (a[7] * a[2] - a[8] * a[1]) / det. A
// near-zero determinant is refused before the division.
bool inverted(const double a[9], double out[9]) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (std::abs(det) < 1e-9) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r * 3 + c] = (a[r1 * 3 + c1] * a[r2 * 3 + c2] - a[r1 * 3 + c2] * a[r2 * 3 + c1]) / det;
        }
    return true;
}

// The tables of a matrix/TRC source, or none for a profile of another kind.
std::unique_ptr<SrgbRows::MatrixShaper> matrix_shaper(void* from, void* srgb) {
    if (!plain_matrix_shaper(from)) return nullptr;
    double src[9], dst[9], inv[9];
    // Both sets of colorants lead to the same XYZ space, so the inverse of sRGB's turns that XYZ
    // into linear sRGB.
    if (!colorants(from, src) || !colorants(srgb, dst) || !inverted(dst, inv)) return nullptr;
    using Tables = SrgbRows::MatrixShaper;
    auto t = std::make_unique<Tables>();
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(from, curves[c]));
        if (!curve) return nullptr;
        for (int v = 0; v < 256; ++v) {
            // Held to 0..1 so that the scaled value stays within 0..16384, which fits sixteen bits
            // and the range of the encoding table.
            const double l = std::clamp<double>(cmsEvalToneCurveFloat(curve, v / 255.0f), 0.0, 1.0);
            t->linear[c][v] = static_cast<std::int16_t>(std::lround(l * Tables::kOne));
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // Inverse times source, in that order: source linear light to XYZ, then XYZ to sRGB.
            for (int k = 0; k < 3; ++k) sum += inv[r * 3 + k] * src[k * 3 + c];
            // Beyond what sixteen bits hold: such primaries go through the library.
            if (!(std::abs(sum) * (1 << Tables::kMatrixShift) < 32767.0)) return nullptr;
            // An entry of 1.0 is stored as 8192, and one of -0.5 as -4096.
            t->m[r * 3 + c] = static_cast<std::int32_t>(std::lround(sum * (1 << Tables::kMatrixShift)));
        }
    // Built once, on first use, and copied into each set of tables. C++ makes the initialisation
    // of a local static safe across threads.
    static const auto encode = [] {
        std::array<std::uint8_t, Tables::kOne + 1> e{};
        for (int i = 0; i <= Tables::kOne; ++i) {
            const double l = double(i) / Tables::kOne;
            const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            // Adding 0.5 makes the cast round to nearest. Full light gives 255.5, which the clamp
            // brings back to 255.
            e[i] = static_cast<std::uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0));
        }
        return e;
    }();
    t->encode = encode;
    return t;
}

// Matrix profiles are tried on their own tables, which takes no transform to be built
// (milliseconds a file).
bool near_identity(const SrgbRows::MatrixShaper& tables) {
    const std::vector<std::uint8_t> in = identity_samples(false);
    // The tables work in place, so they get a copy and the input stays for the comparison.
    std::vector<std::uint8_t> out = in;
    tables.run(out.data(), out.size() / 3, 3);
    return moves_nothing(in, out);
}

// What a conversion that changes something needs: source and target profiles, and the
// tables of a matrix source.
struct Conversion {
    // With tables present the profiles are still kept: 16-bit and float images go through the
    // library.
    Profile from, to;
    std::unique_ptr<SrgbRows::MatrixShaper> tables;
};

std::optional<Conversion> conversion(const ColourSource& s, bool grey) {
    if (s.empty()) return std::nullopt;
    Profile from = source_profile(s, grey);
    if (!from) return std::nullopt;
    Profile to = target_profile(grey);
    // The cheap comparison of tags runs before any tables or transform are built.
    if (!to || (!grey && srgb_matrix_shaper(from.get(), to.get()))) return std::nullopt;
    auto tables = grey ? nullptr : matrix_shaper(from.get(), to.get());
    // Tests the path that 8-bit pixels would take: the tables when there are some, else a library
    // transform.
    if (tables ? near_identity(*tables) : near_identity(from.get(), to.get(), grey)) return std::nullopt;
    return Conversion{std::move(from), std::move(to), std::move(tables)};
}

}  // namespace

// Failures are silent by design of the flow: whenever a profile or transform cannot be had, the
// function returns before touching a pixel.
void convert_to_srgb(PixelImage& image, const ColourSource& source) {
    const bool grey = is_grey(image.layout);
    auto c = conversion(source, grey);
    if (!c) return;
    const std::size_t stride = image.row_bytes();
    std::uint8_t* data = image.data.data();
    const auto width = static_cast<cmsUInt32Number>(image.width);
    constexpr std::size_t kBand = 64;
    // The tables are indexed by 8-bit values, so other layouts of a matrix profile fall through to
    // the library below.
    if (image.layout == Layout::RGB8 || image.layout == Layout::RGBA8) {
        if (const auto* m = c->tables.get()) {
            const int step = image.layout == Layout::RGB8 ? 3 : 4;
            parallel_rows(image.height, [&](std::size_t y) { m->run(data + y * stride, width, step); }, kBand);
            return;
        }
    }
    const cmsUInt32Number format = lcms_format(image.layout);
    // In place: the alpha samples are not written, so they stay as decoded.
    Transform t = make_transform(c->from.get(), format, c->to.get(), format);
    if (!t) return;
    void* transform = t.get();
    // Each call writes its own row alone, so rows can run in any order. The transform outlives
    // them, as t is released after the loop.
    parallel_rows(image.height, [&](std::size_t y) {
        std::uint8_t* row = data + y * stride;
        cmsDoTransform(transform, row, row, width);
    }, kBand);
}

// Unlike from_rgb8 there is no test for a conversion that changes nothing, since CMYK always has
// to become RGB.
std::optional<SrgbRows> SrgbRows::from_cmyk(Bytes icc, bool inverted) {
    if (icc.empty() || icc.size() > kMaxProfileBytes) return std::nullopt;
    Profile from(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!from || cmsGetColorSpace(from.get()) != cmsSigCmykData) return std::nullopt;
    Profile to(cmsCreate_sRGBProfile());
    if (!to) return std::nullopt;
    // The reversed format reads 255 as no ink and 0 as full ink.
    Transform t = make_transform(from.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, to.get(), TYPE_RGB_8);
    if (!t) return std::nullopt;
    // Ownership passes to the new object, whose destructor deletes the transform. The profiles
    // close on return; a built transform does not need them.
    return SrgbRows(t.release());
}

// Shares conversion() with convert_to_srgb, so both agree on which sources are left alone.
std::optional<SrgbRows> SrgbRows::from_rgb8(const ColourSource& source) {
    auto c = conversion(source, false);
    if (!c) return std::nullopt;
    if (c->tables) return SrgbRows(std::move(c->tables));
    Transform t = make_transform(c->from.get(), TYPE_RGB_8, c->to.get(), TYPE_RGB_8);
    if (!t) return std::nullopt;
    return SrgbRows(t.release());
}

// A usable object holds either a transform or tables, never both; convert() chooses by whether
// matrix_ is set.
SrgbRows::SrgbRows(void* transform) : transform_(transform) {}

SrgbRows::SrgbRows(std::unique_ptr<const MatrixShaper> m) : matrix_(std::move(m)) {}

SrgbRows::SrgbRows(SrgbRows&& other) noexcept
    : transform_(other.transform_), matrix_(std::move(other.matrix_)) {
    // Without this both destructors would delete the same transform. The moved-from object holds
    // neither converter and must not be used to convert.
    other.transform_ = nullptr;
}

SrgbRows& SrgbRows::operator=(SrgbRows&& other) noexcept {
    // Swapping leaves the old transform with other, whose destructor deletes it. Assigning an
    // object to itself changes nothing.
    std::swap(transform_, other.transform_);
    std::swap(matrix_, other.matrix_);
    return *this;
}

SrgbRows::~SrgbRows() {
    if (transform_) cmsDeleteTransform(transform_);
}

// The transform reads four bytes a pixel for CMYK and three for RGB; the output is three either
// way.
void SrgbRows::convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
    if (!matrix_) {
        cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
        return;
    }
    // The tables work in place, so the pixels are copied first. The buffers must be the same or
    // not overlap at all, as memcpy requires.
    if (in != out) std::memcpy(out, in, pixels * 3);
    matrix_->run(out, pixels, 3);
}

// Rows may be converted at the same time, so no two pointers may lead to overlapping memory.
void SrgbRows::convert_rows(std::uint8_t* const* rows, std::size_t count, std::size_t pixels) const {
    parallel_rows(count, [&](std::size_t y) { convert(rows[y], rows[y], pixels); }, 1);
}

}  // namespace quorvex::engine
