// Generated-files list scaling: recording one more output as the list grows, and a whole
// quick-compress batch of tiny PNGs into one folder. The throughput comparison with cwebp
// is table 1 of bench/against_tools.py.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "engine/codec/encode.h"
#include "jobs/naming.h"
#include "jobs/quick_compress.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

fs::path fresh_dir(const std::string& name) {
    const fs::path d = bench_images::work_dir() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return fs::canonical(d);
}

std::string output_name(int i) { return "photo-" + std::to_string(i) + "-quorvex.webp"; }

// Time per record once the list already holds range(0) lines.
void BM_record_generated_file(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const fs::path dir = fresh_dir("list-" + std::to_string(lines));
    {
        std::ofstream list(dir / std::string(jobs::kGeneratedListName), std::ios::binary);
        for (int i = 0; i < lines; ++i) list << (dir / output_name(i)).native() << '\n';
    }
    int next = lines;
    for (auto _ : state) {
        auto r = jobs::record_generated_file(dir, dir / output_name(next++));
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["lines"] = lines;
    fs::remove_all(dir);
}
BENCHMARK(BM_record_generated_file)
    ->Arg(0)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(7500)->Arg(10000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// 10,000 records into an empty folder, one after the other: the whole cost of the list
// growing from nothing. Should stay under 2 s.
void BM_record_10000(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path dir = fresh_dir("list-grow");
        for (int i = 0; i < 10000; ++i) {
            auto r = jobs::record_generated_file(dir, dir / output_name(i));
            if (!r) {
                state.SkipWithError(r.error().c_str());
                break;
            }
        }
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_record_10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// 5,000 tiny PNGs compressed to WebP into one fixed folder by one batch; ms per record is
// reported for each thousand records of the run (the list length grows through it).
void BM_quick_compress_tiny_pngs(benchmark::State& state) {
    const fs::path src = fresh_dir("tiny-src");
    const auto png = engine::encode_image(bench_images::plasma(16, 16), "png", 90);
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
        const fs::path p = src / ("t" + std::to_string(i) + ".png");
        bench_images::write_file(p, *png);
        paths.push_back(p.native());
    }
    engine::QuickCompressSettings s;
    s.quality = 80;
    s.scale = 100;
    s.format = "image/webp";
    s.stripMetadata = true;
    s.exportMode = "fixed-folder";
    s.exportSuffix = "-quorvex";
    for (auto _ : state) {
        const fs::path out = fresh_dir("tiny-out");
        s.fixedFolder = out.native();
        for (int k = 0; k < 5; ++k) {
            const std::vector<std::string> slice(paths.begin() + k * 1000, paths.begin() + (k + 1) * 1000);
            const auto t0 = std::chrono::steady_clock::now();
            auto r = jobs::run_quick_compress_batch(slice, s);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (!r || !(*r)[0].output) {
                state.SkipWithError("batch failed");
                break;
            }
            state.counters["ms_per_record_at_" + std::to_string(k * 1000)] = ms / 1000;
        }
    }
    fs::remove_all(src);
    fs::remove_all(bench_images::work_dir() / "tiny-out");
}
BENCHMARK(BM_quick_compress_tiny_pngs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
