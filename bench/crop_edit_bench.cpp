// The crop editor's two heavy steps on photo-sized inputs: the preview of a 6000 x 4000 JPEG
// and an edit that crops 4000 x 3000 and enlarges it to 8000 x 6000, each with its time and
// peak resident memory, set against ImageMagick doing the same edit from the command line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_images.h"
#include "engine/codec/encode.h"
#include "lib/crop_requests.h"
#include "lib/image_edit.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

// Peak resident memory since the last reset, in MiB (from /proc/self/status).
double peak_rss_mib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

const fs::path& photo() {
    static const fs::path path = [] {
        const fs::path p = bench_images::work_dir() / "crop-src.jpg";
        auto jpeg = engine::encode_image(bench_images::plasma(6000, 4000), "jpeg", 90);
        if (jpeg) bench_images::write_file(p, *jpeg);
        return p;
    }();
    return path;
}

void BM_load_crop_source(benchmark::State& state) {
    const std::string path = photo().native();
    reset_peak_rss();
    for (auto _ : state) {
        auto source = shell::load_crop_source(path);
        if (!source) state.SkipWithError(source.error().c_str());
        benchmark::DoNotOptimize(source);
    }
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_load_crop_source)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_apply_image_edit(benchmark::State& state) {
    const fs::path dir = bench_images::work_dir() / "crop-out";
    fs::create_directories(dir);
    const fs::path src = dir / "src.jpg";
    fs::copy_file(photo(), src, fs::copy_options::overwrite_existing);
    const shell::ImageEdit edit{0, 0, 4000, 3000, 8000, 6000};
    reset_peak_rss();
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = shell::write_image_edit(src, edit);
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!out) state.SkipWithError(out.error().c_str());
        else fs::remove(*out);
    }
    state.counters["peak_rss_mib"] = peak_rss_mib();
    state.counters["ours_s"] = ours;

    // The same edit by ImageMagick. Its peak memory comes from /usr/bin/time: a child spawned
    // from this process would report this process's high-water mark as its own.
    const fs::path peak = dir / "convert-peak.txt";
    const std::string magick = "/usr/bin/time -f %M -o '" + peak.string() + "' /usr/bin/convert '" + src.string() +
                               "' -crop 4000x3000+0+0 +repage -filter Lanczos -resize 8000x6000! '" +
                               (dir / "out.png").string() + "'";
    const auto t1 = std::chrono::steady_clock::now();
    const int status = std::system(magick.c_str());
    state.counters["convert_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (status != 0) state.counters["convert_failed"] = 1;
    double kib = 0;
    std::ifstream(peak) >> kib;
    state.counters["convert_peak_rss_mib"] = kib / 1024.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_apply_image_edit)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
