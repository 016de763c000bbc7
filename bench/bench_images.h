// Inputs and quality measures shared by the image benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/encode.h"
#include "engine/codec/png_write.h"
#include "engine/pixels/pixel.h"

namespace bench_images {

using quorvex::engine::Layout;
using quorvex::engine::PixelImage;

// Seeded diamond-square-like plasma: sums of sines with seeded phases.
inline PixelImage plasma(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
    PixelImage img{w, h, Layout::RGBA8, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    const double p = seed * 0.37;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* d = &img.data[(std::size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = std::sin(x * 0.0031 * (c + 1) + p) + std::sin(y * 0.0047 + c + p) +
                                 std::sin((x + y) * 0.0023 * (3 - c)) + 0.15 * std::sin(x * 0.11 + y * 0.07);
                d[c] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, (v + 3.15) / 6.3 * 255)));
            }
            d[3] = 255;
        }
    return img;
}

inline std::filesystem::path work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("quorvex-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A lossless RGBA PNG for the outside tools to read, deflated at level 1: the product's
// lossless level (9) spends over half a minute of zlib on one 12-MP plasma.
inline std::vector<std::uint8_t> quick_png(const PixelImage& rgba8) {
    quorvex::engine::png::Image out;
    out.header.width = rgba8.width;
    out.header.height = rgba8.height;
    out.rows = rgba8.data.data();
    out.stride = std::size_t(rgba8.width) * 4;
    out.level = 1;
    return *quorvex::engine::png::encode_png(out);
}

inline std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// PSNR of `file` against `reference` by ImageMagick's compare (both written by our own encoder
// first, so any format ImageMagick cannot read goes through our own decoder). PPM keeps the
// check cheap: a lossless PNG of 24 MP costs seconds of zlib.
inline double psnr_by_compare(const std::filesystem::path& reference, const std::filesystem::path& file) {
    const std::string cmd = "/usr/bin/compare -metric PSNR " + sh_quote(reference) + " " + sh_quote(file) +
                            " null: 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return NAN;
    char buf[256] = {0};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    buf[n] = 0;
    return std::atof(buf);
}

// One row of the ratio table printed when the benchmark ends.
struct Row {
    double seconds = 0;
    double bytes = 0;
    double psnr = 0;
};

class Table {
public:
    static Table& get() {
        static Table t;
        return t;
    }
    void add(const std::string& group, const std::string& name, Row r) { rows_[group][name] = r; }
    // Other headings for the bytes and PSNR columns of one group.
    void columns(const std::string& group, std::string a, std::string b) { heads_[group] = {a, b}; }
    ~Table() {
        for (const auto& [group, rows] : rows_) {
            auto ours = rows.find("ours");
            auto h = heads_.count(group) ? heads_[group] : std::pair<std::string, std::string>{"bytes", "PSNR"};
            std::printf("\n%-40s %10s %12s %8s %10s %10s\n", group.c_str(), "time s", h.first.c_str(),
                        h.second.c_str(), "time/ours", "size/ours");
            for (const auto& [name, r] : rows) {
                const double tr = ours != rows.end() && ours->second.seconds > 0 ? r.seconds / ours->second.seconds : 0;
                const double sr = ours != rows.end() && ours->second.bytes > 0 ? r.bytes / ours->second.bytes : 0;
                std::printf("  %-38s %10.3f %12.0f %8.2f %10.2f %10.2f\n", name.c_str(), r.seconds, r.bytes, r.psnr, tr, sr);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, Row>> rows_;
    std::map<std::string, std::pair<std::string, std::string>> heads_;
};

}  // namespace bench_images
