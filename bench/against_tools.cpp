// In-process parts of bench/against_tools.py, registered only when it passes its inputs:
//   QUORVEX_BENCH_TARGET_FILES  a list of files (one path a line): the target-size search at
//                               30 %, 10 % and 5 % of each file's size, counting attempts;
//   QUORVEX_BENCH_BARE_FILE     one file: compress_image with the MCP tool's defaults, the
//                               bare cost its round trip is set against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/formats.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"
#include "engine/compress/target_search.h"

namespace {

using namespace quorvex;

// Loads each input file whole before its timed loop starts, so disk reads stay out of the measured
// time. settings() builds the options for both benchmarks, which differ in mode and target.
// target_size() derives a byte target from the file's size, compresses once without a target, and
// hands that result to the search when it is too big. Registration happens in a static
// initialiser, so the environment variables must be set before the program starts.
engine::ByteBuffer read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return engine::ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

engine::WatcherSettings settings(const std::string& mode, std::uint8_t quality, std::uint32_t target_kb) {
    engine::QuickCompressSettings q;
    q.mode = mode;
    q.quality = quality;
    q.scale = 100;
    q.format = "keep";
    q.stripMetadata = true;
    q.preventLarger = true;
    q.targetSizeKb = target_kb;
    return engine::to_compression_settings(q);
}

// The still route's own steps, with each compression counted: the first pass at the
// caller's quality, then the search when that pass is over the target.
void target_size(benchmark::State& state, const std::string& path, int percent) {
    const engine::ByteBuffer bytes = read_file(path);
    const std::string ext = engine::extension_for_mime(path, "keep");
    // Whole KiB, rounded down: 1,000,000 bytes at 30 % is 300,000, which gives 292. The floor of 1
    // stops small files from getting a target of zero: 10,000 bytes at 5 % is 500, which would
    // divide to 0.
    const std::uint32_t target_kb = std::max<std::uint32_t>(1, bytes.size() * percent / 100 / 1024);
    const engine::WatcherSettings s = settings("auto", 86, target_kb);
    engine::WatcherSettings base = engine::clone_settings(s);
    // The first pass runs with the target cleared while s keeps it; the search is given both.
    base.targetSizeKb = 0;
    // Back to bytes from the rounded KiB, so 292 becomes 299,008 and not the exact 300,000.
    const std::uint64_t target = std::uint64_t(target_kb) * 1024;
    int attempts = 0;
    std::size_t out = 0;
    // Stands in for compress_at_quality inside the search, so its tries are counted without
    // changing what they do.
    const engine::AttemptFn counted = [&](const engine::SearchContext& ctx, std::uint8_t q) {
        ++attempts;
        return engine::compress_at_quality(ctx, q);
    };
    for (auto _ : state) {
        // Starts at 1 for the first pass, which does not go through the counting wrapper. Setting
        // it inside the loop keeps iterations from adding up.
        attempts = 1;
        auto first = engine::compress_raster(bytes, ext, base);
        if (!first) {
            state.SkipWithError(first.error().c_str());
            return;
        }
        // A first pass that fits is moved out as the answer and attempts stays 1. Otherwise its
        // result moves into the search, so first must not be used after this.
        auto fit = first->bytes.size() <= target
                       ? std::move(first)
                       : engine::target_size_search(bytes, ext, s, base, target, std::move(*first), counted);
        if (!fit) {
            state.SkipWithError(fit.error().c_str());
            return;
        }
        out = fit->bytes.size();
    }
    state.counters["attempts"] = attempts;
    state.counters["target"] = double(target);
    state.counters["out"] = double(out);
    state.counters["source"] = double(bytes.size());
}

void bare_compress(benchmark::State& state, const std::string& path) {
    const engine::ByteBuffer bytes = read_file(path);
    const std::string ext = engine::extension_for_mime(path, "keep");
    const engine::WatcherSettings s = settings("manual", 86, 0);
    for (auto _ : state) {
        auto r = engine::compress_image(bytes, ext, s);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->bytes.data());
    }
}

[[maybe_unused]] const bool registered = [] {
    if (const char* list = std::getenv("QUORVEX_BENCH_TARGET_FILES")) {
        std::ifstream in(list);
        std::vector<std::string> files;
        // Blank lines are skipped. If the list can't be opened the loop ends at once and no target
        // benchmark is registered.
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) files.push_back(line);
        for (int percent : {30, 10, 5})
            for (const auto& f : files)
                benchmark::RegisterBenchmark(("target_size/" + std::to_string(percent) + "/" + f).c_str(),
                                             target_size, f, percent)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
    }
    // The path is passed as a std::string, so the benchmark owns its text when it runs later.
    if (const char* f = std::getenv("QUORVEX_BENCH_BARE_FILE"))
        benchmark::RegisterBenchmark((std::string("bare_compress/") + f).c_str(), bare_compress, std::string(f))
            ->Iterations(5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
