/*
 * Converts premultiplied RGBA bytes to straight alpha by table lookup. The first call fills a 256
 * by 256 table indexed by alpha and colour, and the pixel loop then only indexes it, so no pixel
 * costs a division.
 */
#include "engine/pixels/premultiplied.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex::engine {
namespace {

using Table = std::array<std::array<std::uint8_t, 256>, 256>;  // [alpha][colour]

const Table& table() {
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const Table t = [] {
        Table out{};
        for (int a = 0; a < 255; ++a) {
            for (int c = 0; c < 256; ++c) {
                // Alpha 51 and colour 10 give 10 / 0.2 + 0.5 = 50.5, stored as 50; colour 60 would
                // give 300.5 and is capped at 255.
                const double v = static_cast<double>(c) / (static_cast<double>(a) / 255.0) + 0.5;
                // NaN (0 / 0) falls through both comparisons to 0.
                out[a][c] = v >= 0.0 ? static_cast<std::uint8_t>(std::trunc(std::min(255.0, v))) : 0;
            }
        }
        for (int c = 0; c < 256; ++c) out[255][c] = static_cast<std::uint8_t>(c);
        return out;
    }();
    return t;
}

}  // namespace

void unpremultiply_rgba8(std::uint8_t* rgba, std::size_t pixel_count) {
    const Table& t = table();
    for (std::size_t i = 0; i < pixel_count; ++i, rgba += 4) {
        const std::uint8_t a = rgba[3];
        if (a == 255) continue;
        const auto& row = t[a];
        rgba[0] = row[rgba[0]];
        rgba[1] = row[rgba[1]];
        rgba[2] = row[rgba[2]];
    }
}

}  // namespace quorvex::engine
