// What colour conversion costs on the compression road: one 12-MP JPEG, untagged, tagged
// sRGB and tagged Adobe RGB (1998), decoded and encoded again as JPEG and as WebP.
#include <benchmark/benchmark.h>

#include <lcms2.h>

#include "bench_images.h"
#include "engine/codec/encode.h"
#include "engine/compress/compress.h"

namespace {

using namespace quorvex::engine;

// Times compress_image on one picture that differs just in its embedded colour profile, so the gap
// between runs shows what the profile costs. Little CMS builds the profiles in memory, tagged()
// splices them into a finished JPEG without encoding it again, and input() keeps the three
// variants for all runs.
std::vector<std::uint8_t> profile_bytes(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    // With a null buffer the call just reports the size needed; the second call fills the buffer.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    // Takes over the handle: callers create the profile inside the call and must not use it
    // afterwards.
    cmsCloseProfile(p);
    return out;
}

std::vector<std::uint8_t> adobe_rgb() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // The gamma is 563/256 = 2.19921875.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // One curve serves all three channels, so it is freed once, after the profile has been saved.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    auto out = profile_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return out;
}

// The profile in APP2 chunks right after SOI.
ByteBuffer tagged(const ByteBuffer& jpeg, const std::vector<std::uint8_t>& icc) {
    ByteBuffer out(jpeg.begin(), jpeg.begin() + 2);
    // A JPEG segment's length field holds at most 65,535, and 16 of those bytes are overhead: 2
    // for the length, 12 for the tag and 2 for the chunk numbers.
    constexpr std::size_t kChunk = 65519;
    // Rounds up: a 70,000-byte profile needs two chunks, of 65,519 and 4,481 bytes.
    const std::size_t count = (icc.size() + kChunk - 1) / kChunk;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = std::min(kChunk, icc.size() - i * kChunk);
        const std::size_t len = n + 16;
        // The length is stored high byte first and leaves out the two marker bytes. For 560
        // profile bytes it is 576, written as 02 40.
        const std::uint8_t head[] = {0xff, 0xe2, std::uint8_t(len >> 8), std::uint8_t(len)};
        out.insert(out.end(), head, head + 4);
        const char tag[] = "ICC_PROFILE";
        // Twelve bytes, because the format wants the terminating zero after the eleven letters.
        out.insert(out.end(), tag, tag + 12);
        // Chunks are numbered from 1, and number and count are one byte each, so a profile may
        // span at most 255 chunks.
        out.push_back(std::uint8_t(i + 1));
        out.push_back(std::uint8_t(count));
        out.insert(out.end(), icc.begin() + i * kChunk, icc.begin() + i * kChunk + n);
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The first call builds all three, whichever is asked for. The plain JPEG must come first, as the
// other two are made from it.
const ByteBuffer& input(int kind) {
    static const ByteBuffer plain = *encode_image(bench_images::plasma(4000, 3000), "jpg", 90);
    static const ByteBuffer srgb = tagged(plain, profile_bytes(cmsCreate_sRGBProfile()));
    static const ByteBuffer adobe = tagged(plain, adobe_rgb());
    return kind == 0 ? plain : kind == 1 ? srgb : adobe;
}

// range(0): 0 untagged, 1 sRGB profile, 2 Adobe RGB profile; range(1): 0 JPEG out, 1 WebP out.
void BM_colour_road(benchmark::State& state) {
    const ByteBuffer& jpeg = input(static_cast<int>(state.range(0)));
    WatcherSettings s;
    s.mode = "manual";
    s.quality = 80;
    s.format = state.range(1) ? "image/webp" : "keep";
    for (auto _ : state) {
        auto r = compress_image(jpeg, "jpg", s);
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_colour_road)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"profile", "webp"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
