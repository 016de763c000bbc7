// System-font listing and face reading, next to fontconfig's listing and fontTools' cut.
// Meant for a machine with fonts-noto-cjk installed (large collections); `make bench`
// installs it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/system_fonts.h"

namespace {

constexpr const char* kCjkCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. It is the peak of the whole
// process and never falls, so a benchmark also reports what earlier ones used; run one alone to
// get its own figure.
double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Runs a shell command and drains its output; false when it failed.
bool run_quiet(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[65536];
    // Reads to the end so that the child can't block on a full pipe or be cut off while still
    // writing.
    while (std::fread(buf, 1, sizeof buf, p) > 0) {
    }
    // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
    // with code 0.
    return ::pclose(p) == 0;
}

void BM_ListSystemFonts(benchmark::State& state) {
    std::size_t families = 0;
    for (auto _ : state) {
        auto list = quorvex::shell::list_font_families();
        families = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["families"] = static_cast<double>(families);
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ListSystemFonts)->Unit(benchmark::kMillisecond);

void BM_FcList(benchmark::State& state) {
    // Rebuilds the fontconfig caches before the loop, so fc-list is timed with its caches in
    // place.
    if (!run_quiet("fc-cache -f >/dev/null 2>&1")) {
        state.SkipWithError("fc-cache not available");
        return;
    }
    for (auto _ : state) {
        // The doubled backslash leaves \n for fc-list to interpret, and the single quotes keep the
        // shell from taking | as a pipe.
        if (!run_quiet("fc-list --format '%{family}|%{file}|%{index}\\n'")) {
            state.SkipWithError("fc-list failed");
            return;
        }
    }
}
BENCHMARK(BM_FcList)->Unit(benchmark::kMillisecond);

void BM_ReadCjkFace1(benchmark::State& state) {
    if (!std::filesystem::exists(kCjkCollection)) {
        state.SkipWithError("fonts-noto-cjk not installed");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        // Faces count from 0, so this is the second one, the same as fonts[1] in the fontTools
        // benchmark.
        auto data = quorvex::shell::read_font_face(kCjkCollection, 1);
        if (!data) {
            state.SkipWithError(data.error().c_str());
            return;
        }
        size = data->size();
    }
    state.counters["base64_bytes"] = static_cast<double>(size);
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ReadCjkFace1)->Unit(benchmark::kMillisecond);

void BM_FontToolsCjkFace1(benchmark::State& state) {
    if (!std::filesystem::exists(kCjkCollection)) {
        state.SkipWithError("fonts-noto-cjk not installed");
        return;
    }
    // Saves the face into memory, so no output file is written. Python's start-up and imports are
    // part of each pass.
    const std::string cmd = std::string("/usr/bin/python3 -c \"import io, sys; from fontTools.ttLib import TTCollection; "
                                         "b = io.BytesIO(); TTCollection(sys.argv[1]).fonts[1].save(b)\" ") +
                            kCjkCollection;
    for (auto _ : state) {
        if (!run_quiet(cmd)) {
            state.SkipWithError("fontTools cut failed");
            return;
        }
    }
}
BENCHMARK(BM_FontToolsCjkFace1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
