// encode_image against the command-line encoders of the same libraries and algorithm
// families: time, size and PSNR, on 12 MP and 24 MP inputs.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_images.h"
#include "engine/codec/decode.h"

namespace {

using namespace bench_images;
namespace engine = quorvex::engine;
namespace fs = std::filesystem;

// Holds a test picture in memory with its copies on disk, so our encoder and the outside tools
// start from the same pixels. input() makes each of the four pictures on first use and keeps it;
// ours() times encode_image on the pixels, and tool() times a shell command on the files. Both
// measure PSNR after the clock has stopped and add a row to the shared Table. Rows meet in one
// group when picture, format and quality agree.
struct Input {
    std::string name;
    PixelImage image;
    fs::path png;  // lossless copy for the tools and for compare
    fs::path ppm;
};

// Bit 0 picks the size and bit 1 the kind: 0 is 12MP-plasma, 1 is 24MP-plasma, 2 is 12MP-photo and
// 3 is 24MP-photo. Map entries don't move when others are added, so returned references stay
// valid.
const Input& input(int which) {
    static std::map<int, Input> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    const bool big = which & 1;
    const bool photo = which & 2;
    Input in;
    in.name = std::string(big ? "24MP" : "12MP") + (photo ? "-photo" : "-plasma");
    in.image = big ? plasma(6000, 4000, 2) : plasma(4000, 3000, 1);
    const fs::path base = work_dir() / in.name;
    if (photo) {
        // A photo-like source: the plasma through cjpeg, decoded again.
        write_file(base.string() + ".src.ppm", *engine::encode_image(in.image, "ppm", 100));
        std::system(("cjpeg -quality 90 " + sh_quote(base.string() + ".src.ppm") + " > " +
                     sh_quote(base.string() + ".src.jpg")).c_str());
        // Back to four bytes a pixel, because quick_png() reads its rows at that width.
        in.image = engine::to_rgba8(*engine::decode_image_bytes(read_file(base.string() + ".src.jpg")));
    }
    in.png = base.string() + ".png";
    in.ppm = base.string() + ".ppm";
    // Written after the photo step, so both files hold the same pixels as in.image.
    write_file(in.png, quick_png(in.image));
    write_file(in.ppm, *engine::encode_image(in.image, "ppm", 100));
    return cache.emplace(which, std::move(in)).first->second;
}

// Decodes with our own decoder and compares as PPM against the source's PPM. The tag goes into the
// file name to keep encoders apart. Data that can't be decoded gives NAN, so the row is still
// added.
double psnr_of(const Input& in, const std::vector<std::uint8_t>& encoded, const std::string& tag) {
    auto decoded = engine::decode_image_bytes(encoded);
    if (!decoded.ok()) return NAN;
    const fs::path out = work_dir() / (in.name + "." + tag + ".check.ppm");
    write_file(out, *engine::encode_image(*decoded, "ppm", 100));
    return psnr_by_compare(in.ppm, out);
}

void ours(benchmark::State& state, int which, std::string ext, int quality) {
    const Input& in = input(which);
    std::vector<std::uint8_t> out;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        out = *engine::encode_image(in.image, ext, static_cast<std::uint8_t>(quality));
        // Covers encoding in memory alone. A tool's time also includes starting processes and
        // reading and writing files, which matters when reading the ratios.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const Row r{seconds, double(out.size()), psnr_of(in, out, "ours-" + ext)};
    state.counters["bytes"] = r.bytes;
    state.counters["psnr"] = r.psnr;
    // The group name must be built just as in tool(), or the two rows land in separate tables and
    // the tool gets no ratio.
    Table::get().add(in.name + " " + ext + " q" + std::to_string(quality), "ours", r);
}

// cmd gets {in} and {out} replaced; size_only skips the PSNR (pngquant: other algorithm).
void tool(benchmark::State& state, int which, std::string group_ext, int quality, std::string label,
          std::string cmd, std::string out_name, bool size_only) {
    const Input& in = input(which);
    const fs::path out = work_dir() / (in.name + "." + out_name);
    auto fill = [&](std::string s) {
        for (auto [key, val] : {std::pair<std::string, std::string>{"{png}", in.png.string()},
                                {"{ppm}", in.ppm.string()}, {"{out}", out.string()}}) {
            // Replaces each placeholder until none is left, adding the quotes itself, so commands
            // must not quote them. The loop ends because the path put in doesn't contain the
            // placeholder.
            for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), sh_quote(val));
        }
        return s;
    };
    const std::string command = fill(cmd) + " >/dev/null 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        // Removes an earlier output before the clock starts, so a tool that writes nothing can't
        // be credited with an old file.
        fs::remove(out);
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // A missing output reads as empty and gives a size of 0.
    const auto bytes = read_file(out);
    const Row r{seconds, double(bytes.size()), size_only ? NAN : psnr_of(in, bytes, label)};
    state.counters["bytes"] = r.bytes;
    state.counters["psnr"] = r.psnr;
    Table::get().add(in.name + " " + group_ext + " q" + std::to_string(quality), label, r);
}

const bool registered = [] {
    for (int which = 0; which < 4; ++which) {
        const std::string name = std::string(which & 1 ? "24MP" : "12MP") + (which & 2 ? "-photo" : "-plasma");
        const int q = 80;
        // Converts our quality to the 0 to 63 scale avifenc takes. Passing it as both minimum and
        // maximum pins the quantizer to the value for q.
        const std::string q63 = std::to_string(engine::avif_quantizer63(q));
        // Used at once, so it may capture by reference. The benchmark bodies run after this loop
        // has ended and therefore copy which, q and q63.
        auto reg = [&](const std::string& n, auto fn) {
            benchmark::RegisterBenchmark((n + "/" + name).c_str(), fn)->Iterations(1)->Unit(benchmark::kMillisecond);
        };
        reg("encode/ours/jpg", [=](benchmark::State& s) { ours(s, which, "jpg", q); });
        reg("encode/cjpeg", [=](benchmark::State& s) {
            // 1x1 sampling keeps the colour channels at full resolution.
            tool(s, which, "jpg", q, "cjpeg", "cjpeg -quality 80 -sample 1x1 -outfile {out} {ppm}", "cjpeg.jpg", false);
        });
        reg("encode/ours/webp", [=](benchmark::State& s) { ours(s, which, "webp", q); });
        reg("encode/cwebp", [=](benchmark::State& s) {
            tool(s, which, "webp", q, "cwebp", "cwebp -q 80 {png} -o {out}", "cwebp.webp", false);
        });
        reg("encode/ours/avif", [=](benchmark::State& s) { ours(s, which, "avif", q); });
        reg("encode/avifenc", [=](benchmark::State& s) {
            tool(s, which, "avif", q, "avifenc", "avifenc -s 8 --min " + q63 + " --max " + q63 + " -j 1 {png} {out}",
                 "avifenc.avif", false);
        });
        reg("encode/ours/png", [=](benchmark::State& s) { ours(s, which, "png", 50); });
        reg("encode/pngnq", [=](benchmark::State& s) {
            // pngnq writes next to its input under a new extension, 12MP-plasma.png giving
            // 12MP-plasma.nq.png, so the result is moved to the expected name. That short move is
            // part of the measured time. The path is copied before its extension changes, leaving
            // the cached one alone. Calling input() inside the body also delays making the picture
            // until the benchmark runs.
            tool(s, which, "png", 50, "pngnq -s 10 -n 139", "pngnq -f -s 10 -n 139 -e .nq.png {png} && mv " +
                 sh_quote(fs::path(input(which).png).replace_extension(".nq.png").string()) + " {out}",
                 "pngnq.png", false);
        });
        reg("encode/pngquant", [=](benchmark::State& s) {
            // Its PSNR is left as NAN, so just time and size can be compared.
            tool(s, which, "png", 50, "pngquant (size only)", "pngquant --force --output {out} 256 {png}",
                 "pngquant.png", true);
        });
    }
    return true;
}();

}  // namespace
