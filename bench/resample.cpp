// The resampler against Pillow and ImageMagick: time, and max/mean error of the result.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_images.h"
#include "engine/codec/decode.h"
#include "engine/pixels/resample.h"

namespace {

using namespace bench_images;
namespace engine = quorvex::engine;
namespace fs = std::filesystem;

// Builds each source once and keeps it for the whole run. The returned reference stays valid when
// other sources are added later, because a std::map does not move its elements.
const PixelImage& source(int which) {
    static std::map<int, PixelImage> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    PixelImage img = which == 0 ? plasma(6000, 4000, 3) : which == 1 ? plasma(1500, 1000, 4) : plasma(4000, 3000, 5);
    return cache.emplace(which, std::move(img)).first->second;
}

struct Case {
    const char* name;
    // Index passed to source(); cases with the same index share one image and one PNG on disk.
    int which;
    std::uint32_t w, h;
    engine::Filter filter;
    const char* pillow_filter;  // nullptr: no Pillow counterpart
    const char* magick_filter;
};

const Case kCases[] = {
    {"lanczos3 6000x4000->1500x1000", 0, 1500, 1000, engine::Filter::Lanczos3AlphaWeighted, "LANCZOS", "Lanczos"},
    {"lanczos3 2x up 1500x1000->3000x2000", 1, 3000, 2000, engine::Filter::Lanczos3AlphaWeighted, "LANCZOS", "Lanczos"},
    {"triangle 6000x4000->1500x1000", 0, 1500, 1000, engine::Filter::Triangle, "BILINEAR", "Triangle"},
    {"box (icon) 4000x3000->256x192", 2, 256, 192, engine::Filter::Box, "BOX", "Box"},
};

// Compares byte by byte, alpha included. For {10, 20} against {13, 20} the differences are 3 and
// 0, so max is 3 and mean is 1.5.
void errors(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, double* max, double* mean) {
    *max = 0;
    double sum = 0;
    // rgba_of() returns an empty buffer for a file it can't decode, so a failed tool shows up as
    // NAN and not as a perfect match.
    if (a.size() != b.size() || a.empty()) {
        *max = *mean = NAN;
        return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::abs(double(a[i]) - b[i]);
        *max = std::max(*max, d);
        sum += d;
    }
    *mean = sum / a.size();
}

// Converts to RGBA8 because a tool may save its PNG with another channel count, which would make
// the sizes differ in errors().
std::vector<std::uint8_t> rgba_of(const fs::path& p) {
    auto img = engine::decode_image_bytes(read_file(p));
    return img.ok() ? engine::to_rgba8(*img).data : std::vector<std::uint8_t>{};
}

// Only the resample call sits in the measured loop. The two tools run once each after it, with
// their own clocks, and their results are compared with the last output of the loop.
void ours(benchmark::State& state, const Case& c) {
    const PixelImage& src = source(c.which);
    PixelImage out;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        out = *engine::resample(src, c.w, c.h, c.filter);
        // Overwritten on each pass, so the table shows the time of the last one.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const fs::path in = work_dir() / ("resample-src-" + std::to_string(c.which) + ".png");
    // Written only when absent: the first and third cases both use source 0 and share its file.
    if (!fs::exists(in)) write_file(in, quick_png(src));
    // The case's position in kCases names its output files. The subtraction is only defined for an
    // element of that array, so a copy of a Case must not be passed in.
    const std::string tag = std::to_string(&c - kCases);
    const fs::path pil = work_dir() / ("pillow-" + tag + ".png");
    const fs::path mag = work_dir() / ("magick-" + tag + ".png");
    const auto t0 = std::chrono::steady_clock::now();
    std::system(("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + in.string() + "').resize((" +
                 std::to_string(c.w) + "," + std::to_string(c.h) + "), Image." + c.pillow_filter + ").save('" +
                 pil.string() + "')\"")
                    .c_str());
    const double pil_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto t1 = std::chrono::steady_clock::now();
    // The "!" after the size makes ImageMagick ignore the aspect ratio and give exactly w x h; a
    // size rounded otherwise would turn the errors into NAN.
    std::system(("/usr/bin/convert " + sh_quote(in) + " -filter " + c.magick_filter + " -resize " + std::to_string(c.w) +
                 "x" + std::to_string(c.h) + "! " + sh_quote(mag))
                    .c_str());
    const double mag_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    double max_p, mean_p, max_m, mean_m;
    errors(out.data, rgba_of(pil), &max_p, &mean_p);
    errors(out.data, rgba_of(mag), &max_m, &mean_m);
    state.counters["max_err_pillow"] = max_p;
    state.counters["mean_err_pillow"] = mean_p;
    state.counters["max_err_magick"] = max_m;
    state.counters["mean_err_magick"] = mean_m;
    Table::get().columns(std::string("resample ") + c.name, "max err", "mean err");
    // Our own output is the reference for both comparisons, hence the zero errors.
    Table::get().add(std::string("resample ") + c.name, "ours", Row{seconds, 0, 0});
    Table::get().add(std::string("resample ") + c.name, "pillow (incl. start-up, load, save)", Row{pil_s, max_p, mean_p});
    Table::get().add(std::string("resample ") + c.name, "convert (incl. load, save)", Row{mag_s, max_m, mean_m});
}

// Registers the cases during static initialisation, before main runs. The lambdas hold a reference
// to their case, which stays valid because kCases lives as long as the program.
const bool registered = [] {
    for (const Case& c : kCases)
        benchmark::RegisterBenchmark((std::string("resample/") + c.name).c_str(), [&c](benchmark::State& s) { ours(s, c); })
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
