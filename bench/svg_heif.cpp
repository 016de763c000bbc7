// SVG parsing (with the one-time font build) and HEIC decoding, each beside the command-line
// tool that does the same work (rsvg-convert, heif-convert; their times include start-up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/heif.h"
#include "engine/svg/svg.h"
#include "platform/svg_fonts.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

// The process id in the name keeps two runs at the same time from sharing or deleting each other's
// files.
struct WorkDir {
    fs::path path = fs::temp_directory_path() / ("qv-bench-svg-heif-" + std::to_string(getpid()));
    WorkDir() { fs::create_directories(path); }
    ~WorkDir() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir() {
    // Made on first use and removed at normal program exit.
    static const WorkDir dir;
    return dir.path;
}

// A file that can't be opened gives an empty vector, which photo() passes on as its sign of
// failure.
std::vector<std::uint8_t> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An 800 x 600 drawing: 300 shapes, a gradient and five lines of text.
const std::vector<std::uint8_t>& drawing() {
    // Built once per process. The same text is returned for the in-memory benchmarks and written
    // to drawing.svg for rsvg-convert, so both sides work on equal input.
    static const std::vector<std::uint8_t> bytes = [] {
        std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\" viewBox=\"0 0 800 600\">"
                        "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#fc0\"/>"
                        "<stop offset=\"1\" stop-color=\"#06c\"/></linearGradient></defs>"
                        "<rect width=\"800\" height=\"600\" fill=\"url(#g)\"/>";
        // Plain modular steps spread the circles the same way on every run. For i = 30 the centre
        // is 1110 % 800 = 310 and 1590 % 600 = 390, the radius is 5 and the fill is #130. With 300
        // shapes the fill runs from 100 to 399, which keeps it a valid three-digit colour.
        for (int i = 0; i < 300; ++i) {
            s += "<circle cx=\"" + std::to_string(i * 37 % 800) + "\" cy=\"" + std::to_string(i * 53 % 600) +
                 "\" r=\"" + std::to_string(5 + i % 30) + "\" fill=\"#" + std::to_string(100 + i % 900) +
                 "\" fill-opacity=\"0.6\"/>";
        }
        const char* families[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy"};
        for (int i = 0; i < 5; ++i) {
            // Baselines fall at 80, 180, 280, 380 and 480, inside the 600 high view. The Chinese
            // characters need glyphs that a Latin-only font lacks.
            s += "<text x=\"20\" y=\"" + std::to_string(80 + i * 100) + "\" font-size=\"48\" font-family=\"" +
                 families[i] + "\">Quorvex Lumaro 图像</text>";
        }
        s += "</svg>";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a tool opens it.
        std::ofstream(work_dir() / "drawing.svg") << s;
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return bytes;
}

// A 4000 x 3000 photo-like gradient with noise, coded by heif-enc.
const std::vector<std::uint8_t>& photo() {
    // Runs the tools once and keeps the outcome: after a failure the empty vector stays for the
    // whole process, and both HEIC benchmarks skip.
    static const std::vector<std::uint8_t> bytes = [] {
        const fs::path dir = work_dir();
        // The cd happens in the shell that std::system starts, so the working directory of the
        // benchmark does not change.
        const std::string cmd = "cd '" + dir.string() +
                                "' && /usr/bin/convert -size 4000x3000 gradient:orange-navy -attenuate 0.3 "
                                "+noise Gaussian PNG24:photo.png && heif-enc -q 85 photo.png -o photo.heic >/dev/null";
        if (std::system(cmd.c_str()) != 0) return std::vector<std::uint8_t>{};
        return read(dir / "photo.heic");
    }();
    return bytes;
}

// Starts one process per pass and gives up at the first non-zero exit status.
void run_tool(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            return;
        }
    }
}

// The one-time cost of the first parse: building the font database over the system folders.
void BM_SvgFontDatabaseBuild(benchmark::State& state) {
    // Calls the build function itself on each pass, where the parse benchmark goes through
    // svg_font_database().
    for (auto _ : state) benchmark::DoNotOptimize(platform::build_svg_font_database(platform::default_svg_font_setup()));
}
BENCHMARK(BM_SvgFontDatabaseBuild)->Unit(benchmark::kMillisecond);

// Asks for the font database before the loop, so that a build on first use is not counted as
// parsing time.
void BM_SvgParse(benchmark::State& state) {
    const auto& svg = drawing();
    (void)platform::svg_font_database();
    for (auto _ : state) benchmark::DoNotOptimize(engine::parse_svg(svg));
}
BENCHMARK(BM_SvgParse)->Unit(benchmark::kMillisecond);

void BM_SvgRender(benchmark::State& state) {
    const auto& svg = drawing();
    for (auto _ : state) benchmark::DoNotOptimize(engine::render_svg(svg));
}
BENCHMARK(BM_SvgRender)->Unit(benchmark::kMillisecond);

// Calls drawing() for its side effect, since that is what writes the drawing.svg the command
// reads.
void BM_RsvgConvert(benchmark::State& state) {
    (void)drawing();
    const fs::path dir = work_dir();
    run_tool(state, "rsvg-convert -o '" + (dir / "out.png").string() + "' '" + (dir / "drawing.svg").string() + "'");
}
BENCHMARK(BM_RsvgConvert)->Unit(benchmark::kMillisecond);

// Decodes from memory, so neither reading the file nor writing a result is in the time.
void BM_HeifDecode12MP(benchmark::State& state) {
    const auto& heic = photo();
    if (heic.empty()) {
        state.SkipWithError("could not make the HEIC fixture");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(engine::decode_heif(heic));
}
BENCHMARK(BM_HeifDecode12MP)->Unit(benchmark::kMillisecond);

// The command also writes a PNG, so its time holds more than the decoding. Checking photo() first
// makes sure photo.heic exists.
void BM_HeifConvert12MP(benchmark::State& state) {
    if (photo().empty()) {
        state.SkipWithError("could not make the HEIC fixture");
        return;
    }
    const fs::path dir = work_dir();
    run_tool(state, "heif-convert '" + (dir / "photo.heic").string() + "' '" + (dir / "photo-out.png").string() +
                        "' >/dev/null");
}
BENCHMARK(BM_HeifConvert12MP)->Unit(benchmark::kMillisecond);

}  // namespace
