/*
 * Turns full RGBA frames into an animated GIF by mapping pixels onto a fixed colour cube, so no
 * palette is computed from the images. The quality picks the cube size, which must agree between
 * the palette, the index arithmetic and the transparent index. Frames are compared by their
 * indices, not their RGBA values, to find the rectangle worth writing. Two index buffers swap
 * roles after each frame, so frames must be handled in order.
 */
#include "animation_size/gif_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/codec/gif_write.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

namespace {

// Thresholds of a repeating 4x4 tile. They depend on position alone, so an unchanged pixel gets
// the same index in the next frame and does not widen the changed rectangle.
constexpr int kDither[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Cube indices of one frame; answers whether any pixel became transparent.
bool index_frame(const PixelImage& img, int levels, std::uint8_t transparent, std::vector<std::uint8_t>& out) {
    const std::uint32_t w = img.width, h = img.height;
    out.resize(std::size_t(w) * h);
    // level(c, d) for every channel value and matrix entry, computed once.
    std::vector<std::uint8_t> level(256 * 16);
    const float scale = float(levels - 1) / 255.0f;
    for (int d = 0; d < 16; ++d)
        for (int c = 0; c < 256; ++c) {
            // The offset runs from -0.46875 to +0.46875 of a level, so a value exactly on a level
            // stays there. With 6 levels, 128 scales to about 2.51: entries 0 to 7 give 2, entries
            // 8 to 15 give 3.
            const float v = std::round(float(c) * scale + (float(d) - 7.5f) * 0.0625f);
            level[d * 256 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, float(levels - 1)));
        }
    bool any_transparent = false;
    const std::uint8_t* p = img.data.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            if (p[3] < 128) {
                row[x] = transparent;
                any_transparent = true;
                continue;
            }
            const std::uint8_t* lv = level.data() + kDither[(y & 3) * 4 + (x & 3)] * 256;
            // Red is the most significant digit, matching the loop order in gif_cube_palette. With
            // 6 levels the largest index is 5 * 36 + 5 * 6 + 5 = 215, leaving 216 for
            // transparency.
            row[x] = static_cast<std::uint8_t>((lv[p[0]] * levels + lv[p[1]]) * levels + lv[p[2]]);
        }
    }
    return any_transparent;
}

struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

Rect changed_rect(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w,
                  std::uint32_t h) {
    std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* ra = a.data() + std::size_t(y) * w;
        const std::uint8_t* rb = b.data() + std::size_t(y) * w;
        if (std::memcmp(ra, rb, w) == 0) continue;
        y0 = std::min(y0, y);
        y1 = y;
        for (std::uint32_t x = 0; x < w; ++x)
            if (ra[x] != rb[x]) {
                x0 = std::min(x0, x);
                break;
            }
        for (std::uint32_t x = w; x-- > 0;)
            if (ra[x] != rb[x]) {
                x1 = std::max(x1, x);
                break;
            }
    }
    // Identical frames still need a frame to carry the delay, so a single unchanged pixel is sent.
    if (y0 == h) return {0, 0, 1, 1};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

int gif_cube_levels(std::uint8_t quality) { return quality < 35 ? 3 : quality < 65 ? 4 : 6; }

// levels must be at least 2, since each value is divided by levels - 1. Four levels give 0, 85,
// 170 and 255.
std::vector<std::uint8_t> gif_cube_palette(int levels) {
    std::vector<std::uint8_t> pal;
    pal.reserve((levels * levels * levels + 1) * 3);
    for (int r = 0; r < levels; ++r)
        for (int g = 0; g < levels; ++g)
            for (int b = 0; b < levels; ++b)
                for (int v : {r, g, b}) pal.push_back(static_cast<std::uint8_t>(v * 255 / (levels - 1)));
    pal.insert(pal.end(), {0, 0, 0});
    return pal;
}

std::uint16_t gif_frame_delay(std::int32_t start, std::int32_t next) {
    // Both times are rounded to hundredths before subtracting, so rounding errors do not add up:
    // starts 0, 33, 66 and 100 ms give delays 3, 4 and 3, together 10.
    const std::int64_t d = (std::int64_t(next) + 5) / 10 - (std::int64_t(start) + 5) / 10;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(d, 1, 65535));
}

Result<ByteBuffer> encode_gif_frames(const std::vector<AnimationFrame>& frames, std::int32_t end_time,
                                     std::int32_t loop_count, std::uint8_t quality, bool full_frames) {
    if (frames.empty()) return err("GIF writer: no frames to write");
    const std::uint32_t w = frames[0].image.width, h = frames[0].image.height;
    if (w == 0 || h == 0 || w > 65535 || h > 65535) return err("GIF writer: image sides must be 1 to 65535 pixels");
    const int levels = gif_cube_levels(quality);
    const auto transparent = static_cast<std::uint8_t>(levels * levels * levels);
    auto writer = GifWriter::create(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                    gif_cube_palette(levels), 0);
    if (!writer.ok()) return err(writer.error());
    if (loop_count == 0) {
        QV_TRY(writer->write_loop(0));
    } else {
        // With full_frames, 3 plays become 2 repeats, and 1 play becomes 0 and gets no loop block,
        // because a written 0 would mean endless looping.
        const std::int64_t repeat = full_frames ? std::int64_t(loop_count) - 1 : loop_count;
        const auto kept = static_cast<std::uint16_t>(std::clamp<std::int64_t>(repeat, 0, 65535));
        if (kept != 0) QV_TRY(writer->write_loop(kept));
    }
    std::vector<std::uint8_t> prev, cur;
    bool prev_transparent = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const PixelImage& img = frames[i].image;
        if (img.width != w || img.height != h || img.data.size() < std::size_t(w) * h * 4)
            return err("GIF writer: frames differ in size");
        const bool has_t = index_frame(img, levels, transparent, cur);
        GifFrame f;
        Rect r{0, 0, w, h};
        if (has_t || full_frames) {
            f.disposal = 2;
        } else {
            f.disposal = 1;
            // Cropping works only while the canvas still shows the previous frame whole. A
            // previous frame with transparent pixels had disposal 2, which clears its area, so the
            // frame after it is written in full.
            if (i > 0 && !prev_transparent) r = changed_rect(prev, cur, w, h);
        }
        f.left = static_cast<std::uint16_t>(r.x);
        f.top = static_cast<std::uint16_t>(r.y);
        f.width = static_cast<std::uint16_t>(r.w);
        f.height = static_cast<std::uint16_t>(r.h);
        f.transparent = transparent;
        const std::int32_t next = i + 1 < frames.size() ? frames[i + 1].start : end_time;
        f.delay = gif_frame_delay(frames[i].start, next);
        f.indices.resize(std::size_t(r.w) * r.h);
        for (std::uint32_t y = 0; y < r.h; ++y)
            std::memcpy(f.indices.data() + std::size_t(y) * r.w, cur.data() + std::size_t(r.y + y) * w + r.x, r.w);
        QV_TRY(writer->write_frame(f));
        // The whole index canvas is kept, not just the cropped part, because the next comparison
        // covers every pixel.
        prev.swap(cur);
        prev_transparent = has_t;
    }
    return writer->finish();
}

}  // namespace quorvex::engine
