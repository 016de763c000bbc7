// Matrix/TRC profiles are converted by tables of our own; whatever the profile, the result
// must be Little CMS's own conversion of the same pixels to within one level.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/codec/colour_profile.h"

namespace quorvex::engine {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Serialises in two calls: with a null buffer the library only reports the size, then it fills the
// buffer. It also closes p, so the caller must not use the handle afterwards.
Bytes8 saved(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes8 out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// Takes over the curve and frees it once, although all three channels share it; the profile has
// its own copies by then. A caller can therefore pass a freshly built curve without keeping it.
cmsHPROFILE rgb(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};

cmsToneCurve* srgb_curve() {
    // Gamma, a, b, c and d of the library's parametric type 4: (a * x + b) ^ 2.4 from 0.04045
    // upwards, and c * x, that is x / 12.92, below.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

cmsToneCurve* sampled_gamma(double g) {
    std::vector<cmsUInt16Number> v(1024);
    // Dividing by 1023 puts the last of the 1024 samples exactly at 1.0, and adding 0.5 rounds to
    // nearest; the top value 65535.5 is cut to 65535 and still fits 16 bits.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = cmsUInt16Number(std::pow(i / 1023.0, g) * 65535.0 + 0.5);
    return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(v.size()), v.data());
}

Bytes8 file_profile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes8(std::istreambuf_iterator<char>(in), {});
}

struct Case {
    const char* name;
    std::function<Bytes8()> icc;
    // Whether SrgbRows is expected to convert with its own tables instead of handing the pixels to
    // the library.
    bool own_tables;
};

// A matrix profile that also holds an A2B0 LUT: the library takes the LUT, so must we.
Bytes8 matrix_with_lut() {
    cmsHPROFILE p = rgb(kD65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 2.2));
    // This curve and the matrix below disagree with the profile's gamma of 2.2 and its primaries,
    // so a conversion that overlooked the LUT would give other colours.
    cmsToneCurve* c = cmsBuildGamma(nullptr, 1.6);
    cmsToneCurve* curves[3] = {c, c, c};
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    const cmsFloat64Number m[9] = {0.4, 0.35, 0.18, 0.22, 0.7, 0.08, 0.02, 0.1, 0.7};
    const cmsFloat64Number offset[3] = {0, 0, 0};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, m, offset));
    // M curves, the matrix, B curves: a layout the lutAtoB type can store.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // Writing the tag stores a copy, so the pipeline can be freed at once. The inserted stages
    // belong to it and go with it, while c was only copied into its stage and needs its own
    // release.
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsFreeToneCurve(c);
    return saved(p);
}

std::vector<Case> cases() {
    // The lambdas below capture these primaries by value because they run after this function has
    // returned.
    const cmsCIExyYTRIPLE adobe{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsCIExyYTRIPLE prophoto{{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    const cmsCIExyYTRIPLE apple{{0.625, 0.340, 1}, {0.280, 0.595, 1}, {0.155, 0.070, 1}};
    const cmsCIExyYTRIPLE bt2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    const cmsCIExyYTRIPLE wide{{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
    return {
        {"Adobe RGB (1998)", [=] { return saved(rgb(kD65, adobe, cmsBuildGamma(nullptr, 563.0 / 256.0))); }, true},
        {"Display P3", [=] { return saved(rgb(kD65, p3, srgb_curve())); }, true},
        {"Display P3, version 4",
         [=] {
             cmsHPROFILE p = rgb(kD65, p3, srgb_curve());
             cmsSetProfileVersion(p, 4.3);
             return saved(p);
         },
         true},
        {"ProPhoto (D50 white)", [=] { return saved(rgb(kD50, prophoto, cmsBuildGamma(nullptr, 1.8))); }, true},
        {"generic RGB, gamma 1.8", [=] { return saved(rgb(kD65, apple, cmsBuildGamma(nullptr, 1.8))); }, true},
        {"linear BT.2020", [=] { return saved(rgb(kD65, bt2020, cmsBuildGamma(nullptr, 1.0))); }, true},
        {"wide gamut, sampled curve", [=] { return saved(rgb(kD50, wide, sampled_gamma(2.6))); }, true},
        {"Adobe RGB with an A2B0 LUT", matrix_with_lut, false},
    };
}

// A dense sample of the cube, and every level along the grey axis and each primary.
Bytes8 sample_colours() {
    Bytes8 px;
    // Steps of 3 reach both 0 and 255, giving 86 levels a channel and 636056 colours.
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3) px.insert(px.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    for (int v = 0; v < 256; ++v) {
        const auto u = std::uint8_t(v);
        // Six pixels a level: grey, red, green, blue, then red beside full green and green between
        // full red and full blue. The last two test a channel next to saturated ones.
        px.insert(px.end(), {u, u, u, u, 0, 0, 0, u, 0, 0, 0, u, u, 255, 0, 255, u, 255});
    }
    return px;
}

Bytes8 library_conversion(const Bytes8& icc, const Bytes8& in) {
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    // A2B0 is the LUT tag for the perceptual intent, so this choice is what makes the library use
    // it in the LUT case.
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Bytes8 out(in.size());
    // The count is in pixels, not bytes.
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

int max_difference(const Bytes8& a, const Bytes8& b, std::size_t step, std::string& where) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The step is the number of bytes per pixel. With 3 the remainder never reaches 3 and
        // nothing is skipped; with 4 the alpha byte is left out.
        if (i % step == 3) continue;  // alpha
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d > worst) {
            // Only a larger difference moves the place, so it names the first of the worst
            // samples. When nothing differs it keeps whatever text an earlier call left.
            worst = d;
            where = "sample " + std::to_string(i / step) + " channel " + std::to_string(i % step);
        }
    }
    return worst;
}

TEST(ColourMatrix, MatchesTheLibraryOnEveryProfileWithinOneLevel) {
    const Bytes8 in = sample_colours();
    std::vector<Case> all = cases();
    // These profiles are tested only where the system has them installed, so their absence does
    // not fail the test.
    for (const char* path : {"/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "/usr/share/color/icc/LStar-RGB.icc"})
        if (std::filesystem::exists(path)) all.push_back({path, [path] { return file_profile(path); }, true});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        ColourSource source;
        source.icc = c.icc();
        ASSERT_FALSE(source.icc.empty());
        auto rows = SrgbRows::from_rgb8(source);
        ASSERT_TRUE(rows.has_value());
        // Without this check a silent fall back to the library would match its result trivially
        // and prove nothing about the tables.
        EXPECT_EQ(rows->own_tables(), c.own_tables);
        const Bytes8 want = library_conversion(source.icc, in);
        std::string where;

        // Three-byte rows, whole and from an offset that leaves a tail of under four pixels.
        Bytes8 got = in;
        // Source and destination are the same buffer, so this also requires that converting in
        // place works.
        rows->convert(got.data(), got.data(), got.size() / 3);
        EXPECT_LE(max_difference(got, want, 3, where), 1) << where;
        // Starts at the second pixel and takes seven: one group of four and a tail of three.
        Bytes8 odd(in.begin() + 3, in.begin() + 3 + 3 * 7);
        rows->convert(odd.data(), odd.data(), 7);
        EXPECT_LE(max_difference(odd, Bytes8(want.begin() + 3, want.begin() + 3 + 3 * 7), 3, where), 1) << where;

        // Four-byte pixels through the whole-image road: alpha kept.
        const std::size_t n = in.size() / 3;
        PixelImage image;
        image.width = std::uint32_t(n);
        image.height = 1;
        image.layout = Layout::RGBA8;
        image.data.resize(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            std::copy_n(in.begin() + 3 * i, 3, image.data.begin() + 4 * i);
            // Multiplying by 7 and wrapping at 256 runs through every alpha value, fully
            // transparent included, and colours must be converted alike under each.
            image.data[4 * i + 3] = std::uint8_t(i * 7);
        }
        convert_to_srgb(image, source);
        Bytes8 want4(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            std::copy_n(want.begin() + 3 * i, 3, want4.begin() + 4 * i);
            want4[4 * i + 3] = std::uint8_t(i * 7);
        }
        EXPECT_LE(max_difference(image.data, want4, 4, where), 1) << where;
        // The comparison above skips alpha, so it is checked here. ASSERT stops at the first
        // mismatch instead of reporting hundreds of thousands.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(image.data[4 * i + 3], std::uint8_t(i * 7));
    }
}

}  // namespace
}  // namespace quorvex::engine
