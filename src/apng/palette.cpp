/*
 * Maps RGBA pixels onto a reduced palette, with helpers that scale frame rectangles and widen
 * samples to RGBA. build_palette_remap comes first: it fills the palette, the matching search
 * values and a cache seeded with the source's own colours. Pixel lookups then try the cache before
 * searching and add what they find, so a remap changes as it is used.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "apng/apng.h"

namespace quorvex::apng {
namespace {

std::uint32_t pack(const std::uint8_t* c) {
    return std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[3]) << 24;
}

std::array<std::int32_t, 4> search_values(const std::uint8_t* c) {
    const std::int32_t a = c[3];
    // Colours are scaled by alpha, so colour differences in faint pixels count little. Doubling
    // alpha makes its squared difference weigh four times as much. (200, 100, 0, 128) gives 100,
    // 50, 0 and 256.
    return {c[0] * a / 255, c[1] * a / 255, c[2] * a / 255, 2 * a};
}

std::uint32_t saturated_u32(double v) {
    // Converting a double outside the target range is undefined, hence the clamp first.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> scale_span(std::uint32_t offset, std::uint32_t length,
                                                   std::uint32_t source_extent, std::uint32_t target_extent) {
    const double f = double(target_extent) / double(std::max<std::uint32_t>(source_extent, 1));
    const std::uint32_t start = std::min(saturated_u32(std::round(double(offset) * f)), target_extent - 1);
    // Both edges are scaled rather than the length, so touching spans still touch: from 10 to 5,
    // (0, 3) and (3, 3) become (0, 2) and (2, 1).
    std::uint32_t end = saturated_u32(std::round((double(offset) + double(length)) * f));
    end = std::min(std::max(end, start + 1), target_extent);
    return {start, end - start};
}

ByteBuffer expand_to_rgba(Bytes samples, int channels) {
    if (channels == 4) return ByteBuffer(samples.begin(), samples.end());
    const std::size_t n = channels > 0 ? samples.size() / std::size_t(channels) : 0;
    ByteBuffer out(n * 4);
    const std::uint8_t* s = samples.data();
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < n; ++i, d += 4) {
        switch (channels) {
            case 1: d[0] = d[1] = d[2] = s[0]; d[3] = 255; s += 1; break;
            case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; s += 2; break;
            default: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; s += 3; break;
        }
    }
    return out;
}

int palette_levels(std::uint8_t quality) {
    const double t = (double(quality) - 1.0) / 99.0;
    // The power term matters only near the top: quality 50 gives 14 levels, 100 gives 256.
    return static_cast<int>(std::round(24.0 * t + 2.0 + 230.0 * std::pow(t, 22.0)));
}

PaletteRemap build_palette_remap(Bytes plte, Bytes trns, std::uint8_t quality, bool resized) {
    PaletteRemap r;
    r.resized = resized;
    const double step = 255.0 / double(palette_levels(quality) - 1);
    const std::size_t entries = std::min<std::size_t>(plte.size() / 3, 256);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t source[4] = {plte[3 * i], plte[3 * i + 1], plte[3 * i + 2],
                                        i < trns.size() ? trns[i] : std::uint8_t{255}};
        std::array<std::uint8_t, 4> reduced{0, 0, 0, source[3]};
        if (source[3] != 0) {
            for (int k = 0; k < 3; ++k) {
                // At quality 50 the step is 255 / 13, so 100 snaps to 5 steps and becomes 98.
                const double v = std::round(std::round(double(source[k]) / step) * step);
                reduced[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
        // Entries that reduce to the same colour share one index; fully transparent ones all
        // become (0, 0, 0, 0).
        auto at = std::find(r.palette.begin(), r.palette.end(), reduced);
        if (at == r.palette.end()) at = r.palette.insert(r.palette.end(), reduced);
        r.cache[pack(source)] = static_cast<std::uint8_t>(at - r.palette.begin());
    }
    for (const auto& e : r.palette) r.search.push_back(search_values(e.data()));
    return r;
}

std::uint8_t nearest_palette_index(PaletteRemap& r, const std::uint8_t* rgba) {
    const std::uint32_t key = pack(rgba);
    if (auto hit = r.cache.find(key); hit != r.cache.end()) return hit->second;
    if (r.palette.size() <= 1) return 0;
    const auto v = search_values(rgba);
    const bool strict_alpha = !r.resized || rgba[3] == 0 || rgba[3] == 255;
    std::size_t best = 0;
    int best_class = 2;
    std::uint64_t best_distance = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < r.palette.size(); ++i) {
        // An entry of another alpha loses to any entry of equal alpha, whatever the distance.
        // After a resize this holds only for alpha 0 and 255; values in between go by distance
        // alone.
        const int cls = r.palette[i][3] != rgba[3] && strict_alpha ? 1 : 0;
        std::uint64_t d = 0;
        for (int k = 0; k < 4; ++k) {
            const std::int64_t diff = std::int64_t(r.search[i][k]) - v[k];
            d += static_cast<std::uint64_t>(diff * diff);
        }
        if (cls < best_class || (cls == best_class && d < best_distance)) {
            best = i;
            best_class = cls;
            best_distance = d;
        }
    }
    const auto index = static_cast<std::uint8_t>(best);
    // Once the cache is full, new colours are searched each time, with the same result. The
    // source's colours went in first and keep their place.
    if (r.cache.size() <= kPaletteCacheLimit) r.cache.emplace(key, index);
    return index;
}

ByteBuffer map_frame_to_palette(Bytes rgba, PaletteRemap& remap) {
    ByteBuffer out(rgba.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = nearest_palette_index(remap, rgba.data() + 4 * i);
    return out;
}

}  // namespace quorvex::apng
