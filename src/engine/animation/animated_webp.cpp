/*
 * Checks the RIFF and WEBP tags, takes the VP8X flag bit as a quick answer, then walks the chunks
 * from byte 12 to an animation chunk or the end.
 */
#include "engine/animation/animated_webp.h"

#include <cstring>

namespace quorvex::engine {

bool is_animated_webp(Bytes b) {
    if (b.size() <= 20 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) {
        return false;
    }
    if (std::memcmp(b.data() + 12, "VP8X", 4) == 0 && (b[20] & 2) != 0) return true;
    std::size_t pos = 12;
    while (b.size() - pos >= 8) {
        const std::uint8_t* h = b.data() + pos;
        if (std::memcmp(h, "ANIM", 4) == 0 || std::memcmp(h, "ANMF", 4) == 0) return true;
        const std::uint64_t size = std::uint64_t(h[4]) | std::uint64_t(h[5]) << 8 | std::uint64_t(h[6]) << 16 |
                                   std::uint64_t(h[7]) << 24;
        // Odd-sized chunks carry a pad byte: size 5 advances 8 + 5 + 1 = 14. The 64-bit sum cannot
        // wrap.
        const std::uint64_t step = 8 + size + (size & 1);
        if (step > b.size() - pos) return false;  // runs past the end
        pos += static_cast<std::size_t>(step);
    }
    return false;
}

}  // namespace quorvex::engine
