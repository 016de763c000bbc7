// Animation paths against gifsicle and gif2webp: time and size of a 300-frame GIF
// re-encoded, converted to animated WebP, and fitted to 512,000 bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "animation_size/fitting.h"
#include "animation_size/gif_frames.h"
#include "bench_images.h"
#include "engine/animation/gif_reencode.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/gif_write.h"

namespace {

using namespace bench_images;
namespace engine = quorvex::engine;
namespace fs = std::filesystem;

// Builds one synthetic animation in memory and uses it as the source for three measurements. The
// frames are drawn once, turned into a GIF once, and written to disk the first time a command-line
// tool needs a path. Our own code is timed in memory inside the benchmark loop; the outside tools
// run once after it through the shell. Results go to the shared Table, which prints them when the
// program ends.
constexpr std::uint32_t kW = 480, kH = 270;
constexpr int kFrames = 300;

// 300 frames of plasma moving across the canvas, 40 ms each.
const std::vector<engine::AnimationFrame>& source_frames() {
    // A function-local static: the first caller pays for drawing, and later callers share the same
    // frames by reference.
    static const std::vector<engine::AnimationFrame> frames = [] {
        // The picture is wider than the canvas by one column for each frame, 780 in all. Frame i
        // copies columns i to i + 479, so the last one, 299, ends at column 778 and stays inside
        // the row. Raising the step per frame would need a wider picture.
        const PixelImage big = plasma(kW + kFrames, kH, 9);
        std::vector<engine::AnimationFrame> out;
        for (int i = 0; i < kFrames; ++i) {
            PixelImage f{kW, kH, Layout::RGBA8, std::vector<std::uint8_t>(std::size_t(kW) * kH * 4)};
            for (std::uint32_t y = 0; y < kH; ++y)
                std::memcpy(&f.data[std::size_t(y) * kW * 4], &big.data[(std::size_t(y) * big.width + i) * 4], kW * 4);
            // The time given with a frame counts from the start of the animation: 0, 40, 80, up to
            // 11,960 ms.
            out.push_back({std::move(f), i * 40});
        }
        return out;
    }();
    return frames;
}

// Each frame with its own NeuQuant palette, as GIF makers write them.
const std::vector<std::uint8_t>& source_gif() {
    static const std::vector<std::uint8_t> gif = [] {
        auto writer = engine::GifWriter::create(kW, kH, {0, 0, 0, 0, 0, 0});
        (void)writer->write_loop(0);
        for (const auto& f : source_frames()) {
            engine::GifFrame g = engine::gif_frame_from_rgba(f.image.data.data(), kW, kH, 10);
            // GIF delays are in hundredths of a second, so 4 is the same 40 ms that
            // source_frames() uses. Change both together.
            g.delay = 4;
            // Disposal 1 leaves the frame in place when the next one is drawn.
            g.disposal = 1;
            (void)writer->write_frame(g);
        }
        return *writer->finish();
    }();
    return gif;
}

// The GIF is written when the file is not there yet. Callers build their command string before
// tool_seconds() starts its clock, so this write is not charged to the tool.
fs::path source_path() {
    const fs::path p = work_dir() / "animation-src-nq.gif";
    if (!fs::exists(p)) write_file(p, source_gif());
    return p;
}

// Wall-clock seconds for one call, including storing the result when the callable assigns it. The
// steady clock can't jump when the system time is changed.
template <class F>
double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The time covers starting the shell and the tool as well as its file reading and writing, none of
// which our in-memory calls have.
double tool_seconds(const std::string& cmd) { return timed([&] { std::system(cmd.c_str()); }); }

// Two comparisons from one source: decoding, shrinking and encoding a GIF against gifsicle's
// resize, and encoding ready frames at full size against gifsicle without a resize.
void gif_encoders(benchmark::State& state) {
    const auto& gif = source_gif();
    std::vector<std::uint8_t> re, cube;
    double re_s = 0, cube_s = 0;
    for (auto _ : state) {
        // Three quarters of 480x270 is 360x202.5, so the height is rounded up to 203. The gifsicle
        // command below must ask for the same size.
        re_s = timed([&] { re = *engine::reencode_gif(gif, 360, 203, 80); });
        // Starts from the RGBA frames, so no GIF decoding is in this time. The total length passed
        // is 300 * 40 = 12,000 ms.
        cube_s = timed([&] { cube = *engine::encode_gif_frames(source_frames(), kFrames * 40, 0, 80, false); });
    }
    const fs::path out = work_dir() / "animation-gifsicle.gif";
    const double gs = tool_seconds("gifsicle -O2 --colors 256 " + sh_quote(source_path()) + " -o " + sh_quote(out));
    const fs::path out_small = work_dir() / "animation-gifsicle-360.gif";
    const double gs_small = tool_seconds("gifsicle -O2 --colors 256 --resize 360x203 " + sh_quote(source_path()) +
                                         " -o " + sh_quote(out_small));
    Table::get().columns("GIF 300 x 480x270 -> 360x203", "bytes", "-");
    // The row must be named "ours" exactly: Table looks that name up to work out the ratios of its
    // group. The 0 fills the last column, headed "-" here.
    Table::get().add("GIF 300 x 480x270 -> 360x203", "ours", Row{re_s, double(re.size()), 0});
    Table::get().add("GIF 300 x 480x270 -> 360x203", "gifsicle -O2 --colors 256 --resize",
                     Row{gs_small, double(fs::file_size(out_small)), 0});
    Table::get().columns("GIF frame encoder 300 x 480x270", "bytes", "-");
    Table::get().add("GIF frame encoder 300 x 480x270", "ours", Row{cube_s, double(cube.size()), 0});
    Table::get().add("GIF frame encoder 300 x 480x270", "gifsicle -O2 --colors 256",
                     Row{gs, double(fs::file_size(out)), 0});
}

void gif_to_webp(benchmark::State& state) {
    const auto& gif = source_gif();
    std::vector<std::uint8_t> webp;
    double s = 0;
    // The size is kept at 480x270 and the quality is 80 on both sides, so no scaling enters the
    // comparison.
    for (auto _ : state) s = timed([&] { webp = *engine::gif_to_animated_webp(gif, kW, kH, 80); });
    const fs::path out = work_dir() / "animation-gif2webp.webp";
    const double g2w = tool_seconds("gif2webp -quiet -q 80 -m 4 " + sh_quote(source_path()) + " -o " + sh_quote(out));
    Table::get().columns("GIF -> animated WebP q80", "bytes", "-");
    Table::get().add("GIF -> animated WebP q80", "ours", Row{s, double(webp.size()), 0});
    Table::get().add("GIF -> animated WebP q80", "gif2webp -q 80 -m 4", Row{g2w, double(fs::file_size(out)), 0});
}

// Has no outside tool to compare with, so its table group holds a single row. The step count takes
// the place of PSNR in the last column.
void fitting(benchmark::State& state) {
    engine::WatcherSettings settings;
    settings.mode = "auto";
    settings.quality = 80;
    settings.format = "keep";
    int steps = 0;
    std::size_t size = 0;
    double s = 0;
    for (auto _ : state) {
        s = timed([&] {
            auto r = engine::fit_animation_counted(source_gif(), "gif", settings, 512000, &steps);
            // A failed fit is reported as size 0 and does not stop the benchmark.
            size = r.ok() ? r->bytes.size() : 0;
        });
    }
    state.counters["steps"] = steps;
    Table::get().columns("fit 300 x 480x270 to 512,000 bytes", "bytes", "steps");
    Table::get().add("fit 300 x 480x270 to 512,000 bytes", "ours", Row{s, double(size), double(steps)});
}

const bool registered = [] {
    benchmark::RegisterBenchmark("animation/gif_encoders", gif_encoders)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("animation/gif_to_webp", gif_to_webp)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("animation/fitting", fitting)->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
