// Format candidates in parallel against one after the other, and the target-size search.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/codec/encode.h"
#include "engine/compress/candidates.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"

namespace {

using namespace quorvex::engine;

// Draws a noisy gradient and feeds it to the compression engine in two ways. BM_candidates encodes
// one image in several formats, with the parallel or the sequential runner, so the two can be
// compared at equal work. BM_target_search gives a large JPEG a small size limit and times the
// whole compress_image call. The images are made before the timed loops.
PixelImage plasma(std::uint32_t w, std::uint32_t h, bool alpha) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.layout = alpha ? Layout::RGBA8 : Layout::RGB8;
    const int ch = alpha ? 4 : 3;
    img.data.resize(std::size_t(w) * h * ch);
    // The fixed seed repeats the same noise, so the parallel and sequential runs get identical
    // pixels.
    std::mt19937 rng(11);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.data[(std::size_t(y) * w + x) * ch];
            // The sum can pass 255 near the right edge and then wraps: at x = 5999 of 6000 the
            // gradient is 254, and noise of 15 makes 269, stored as 13.
            p[0] = static_cast<std::uint8_t>((x * 255) / w + (rng() & 15));
            p[1] = static_cast<std::uint8_t>((y * 255) / h + (rng() & 15));
            p[2] = static_cast<std::uint8_t>(((x + y) * 127) / (w + h) + (rng() & 31));
            // Clears thin diagonal lines, where x + y is a multiple of 97; other pixels are
            // opaque.
            if (alpha) p[3] = (x + y) % 97 == 0 ? 0 : 255;
        }
    }
    return img;
}

// range(0): megapixels; range(1): transparent; range(2): 1 = parallel runner.
void BM_candidates(benchmark::State& state) {
    const double mp = static_cast<double>(state.range(0));
    // Gives a 4:3 image: 12 megapixels is sqrt(16,000,000) = 4000 wide and 3000 high. Other sizes
    // round down, so 4 megapixels becomes 2309 x 1732.
    const auto w = static_cast<std::uint32_t>(std::sqrt(mp * 1e6 * 4 / 3));
    const auto h = static_cast<std::uint32_t>(mp * 1e6 / w);
    const PixelImage img = plasma(w, h, state.range(1) != 0);
    const auto names = candidate_list("png", state.range(1) != 0);
    std::int64_t gave_up = 0;
    for (auto _ : state) {
        CandidateContext ctx;
        ctx.mode = "auto";
        ctx.band_quality = 85;
        // The true pixel count after rounding, not the nominal megapixels.
        ctx.pixels = std::uint64_t(w) * h;
        // The context holds a pointer to the image, so img must outlive the run.
        ctx.image = &img;
        ctx.encode = default_encoder();
        auto r = state.range(2) ? run_candidates_parallel(names, ctx) : run_candidates_sequential(names, ctx);
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        // An empty entry is a candidate that produced no result.
        for (const auto& o : *r) gave_up += o ? 0 : 1;
    }
    // Divided by the number of iterations, so the counter stays per run if that number is raised.
    state.counters["png_gave_up"] = benchmark::Counter(static_cast<double>(gave_up), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_candidates)
    ->ArgsProduct({{4, 12, 24}, {0, 1}, {0, 1}})
    ->ArgNames({"MP", "alpha", "parallel"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_target_search(benchmark::State& state) {
    const PixelImage img = plasma(6000, 4000, false);
    const ByteBuffer jpeg = *encode_image(img, "jpg", 92);
    WatcherSettings s;
    s.mode = "manual";
    s.quality = 80;
    s.format = "keep";
    s.targetSizeKb = 200;
    for (auto _ : state) {
        auto r = compress_image(jpeg, "jpg", s);
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        // Shows how close the last result came to the limit.
        state.counters["bytes"] = static_cast<double>(r->bytes.size());
    }
}
BENCHMARK(BM_target_search)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
