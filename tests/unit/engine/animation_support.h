// Helpers of the animation tests: settings, GIF inspection and outside tools.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/gif_read.h"
#include "engine/compress/settings.h"
#include "image_fixtures.h"

namespace quorvex::engine::anim_test {

inline WatcherSettings settings(const std::string& mode, std::uint8_t quality, const std::string& format,
                                bool prevent_larger = true) {
    WatcherSettings s;
    s.mode = mode;
    s.quality = quality;
    s.format = format;
    s.preventLarger = prevent_larger;
    return s;
}

struct GifInfo {
    std::uint16_t width = 0, height = 0;
    std::size_t global_colors = 0;
    std::optional<std::uint16_t> loop;
    std::vector<gif::RawFrame> frames;
};

inline GifInfo read_gif(const testing::ByteVec& bytes) {
    GifInfo info;
    auto r = gif::Reader::open(bytes);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return info;
    info.width = r->screen_width();
    info.height = r->screen_height();
    info.global_colors = r->global_palette().size();
    for (;;) {
        auto f = r->next_frame();
        EXPECT_TRUE(f.ok()) << f.error();
        if (!f.ok() || !*f) break;
        info.frames.push_back(std::move(**f));
    }
    info.loop = r->loop_count();
    return info;
}

// Fixtures made once per test run by the outside tools. a.gif: three 64x64 frames (red,
// lime, blue) of 100 ms with `-loop loop`; a3.webp: the same colours at 64x48 and 100 ms.
inline const testing::TempDir& fixture_dir() {
    static const testing::TempDir dir;
    return dir;
}

inline const testing::ByteVec& a_gif(const std::string& loop = "0") {
    static std::map<std::string, testing::ByteVec> cache;
    auto it = cache.find(loop);
    if (it != cache.end()) return it->second;
    const std::string p = fixture_dir().path("a" + loop + ".gif");
    EXPECT_TRUE(testing::run("/usr/bin/convert -delay 10 -size 64x64 xc:red xc:lime xc:blue -loop " + loop + " " + p));
    return cache.emplace(loop, testing::read_file(p)).first->second;
}

inline const testing::ByteVec& a3_webp(const std::string& loop = "0") {
    static std::map<std::string, testing::ByteVec> cache;
    auto it = cache.find(loop);
    if (it != cache.end()) return it->second;
    const testing::TempDir& d = fixture_dir();
    const std::string r = d.path("r.png"), g = d.path("g.png"), b = d.path("b.png"), p = d.path("a3-" + loop + ".webp");
    static const bool made = testing::run("/usr/bin/convert -size 64x48 xc:red " + r + " && /usr/bin/convert -size 64x48 xc:lime " +
                                          g + " && /usr/bin/convert -size 64x48 xc:blue " + b);
    EXPECT_TRUE(made);
    EXPECT_TRUE(testing::run("img2webp -loop " + loop + " -d 100 " + r + " " + g + " " + b + " -o " + p + " >/dev/null"));
    return cache.emplace(loop, testing::read_file(p)).first->second;
}

// A GIF written by hand, so that it may break rules giflib's encoder keeps: an optional
// global table (a power of two of RGB triples) and one image without a local table whose
// LZW data (minimum code size 8) holds every index as a literal code.
inline testing::ByteVec hand_gif(std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t>& global,
                                 const std::vector<std::uint8_t>& indices) {
    testing::ByteVec out = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
                            std::uint8_t(h >> 8)};
    int bits = 0;
    while ((3u << bits) < global.size()) ++bits;
    out.push_back(global.empty() ? 0 : std::uint8_t(0x80 | 0x70 | (bits - 1)));
    out.insert(out.end(), {0, 0});
    out.insert(out.end(), global.begin(), global.end());
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8), 0});
    out.push_back(8);
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 200 == 0) codes.push_back(256);  // clear often: the code width stays 9 bits
        codes.push_back(indices[i]);
    }
    codes.push_back(257);
    testing::ByteVec data;
    std::uint32_t acc = 0;
    int n = 0;
    for (int c : codes) {
        acc |= std::uint32_t(c) << n;
        n += 9;
        while (n >= 8) {
            data.push_back(std::uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) data.push_back(std::uint8_t(acc));
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t len = std::min<std::size_t>(255, data.size() - i);
        out.push_back(std::uint8_t(len));
        out.insert(out.end(), data.begin() + i, data.begin() + i + len);
    }
    out.insert(out.end(), {0, 0x3B});
    return out;
}

// A one-frame animated WebP (VP8X with the animation flag, ANIM, one ANMF) around the
// VP8 chunk of a still WebP.
inline testing::ByteVec single_frame_animation(const testing::ByteVec& still, std::uint32_t w, std::uint32_t h) {
    auto le = [](testing::ByteVec& b, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    const testing::ByteVec vp8(still.begin() + 12, still.end());
    testing::ByteVec body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(body, 10, 4);
    body.push_back(2);
    le(body, 0, 3);
    le(body, w - 1, 3);
    le(body, h - 1, 3);
    body.insert(body.end(), {'A', 'N', 'I', 'M'});
    le(body, 6, 4);
    le(body, 0, 4);
    le(body, 0, 2);
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    le(body, static_cast<std::uint32_t>(16 + vp8.size()), 4);
    le(body, 0, 3);
    le(body, 0, 3);
    le(body, w - 1, 3);
    le(body, h - 1, 3);
    le(body, 100, 3);
    body.push_back(0);
    body.insert(body.end(), vp8.begin(), vp8.end());
    testing::ByteVec out = {'R', 'I', 'F', 'F'};
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Composed canvases of a GIF.
inline std::vector<PixelImage> composed(const testing::ByteVec& bytes) {
    std::vector<PixelImage> out;
    auto c = gif::Composer::open(bytes);
    EXPECT_TRUE(c.ok()) << c.error();
    if (!c.ok()) return out;
    for (;;) {
        auto f = c->next_frame();
        EXPECT_TRUE(f.ok()) << f.error();
        if (!f.ok() || !*f) break;
        out.push_back(std::move((*f)->canvas));
    }
    return out;
}

// What a command prints, after writing `bytes` to `name` in `dir`; {file} in the command
// is replaced by the file's quoted path.
inline std::string tool_output(const testing::TempDir& dir, const std::string& name, const testing::ByteVec& bytes,
                               std::string command) {
    const std::string path = dir.path(name);
    testing::write_file(path, bytes);
    command = std::regex_replace(command, std::regex("\\{file\\}"), testing::shell_quote(path));
    std::string out;
    EXPECT_TRUE(testing::run(command + " 2>&1", out)) << command << "\n" << out;
    return out;
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Durations of every frame row of `webpmux -info`.
inline std::vector<int> webpmux_durations(const std::string& info) {
    std::vector<int> out;
    static const std::regex row(R"(^\s*\d+:\s+\d+\s+\d+\s+\S+\s+-?\d+\s+-?\d+\s+(\d+)\s)");
    std::istringstream in(info);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, row)) out.push_back(std::stoi(m[1]));
    return out;
}

}  // namespace quorvex::engine::anim_test
