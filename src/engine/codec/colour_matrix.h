// The own conversion of 8-bit RGB from a matrix/TRC profile to sRGB: linear light by input
// value, the 3 x 3 matrix from the source's colorants to sRGB's, and sRGB's encoding by
// linear light. The steps and the fixed point Little CMS takes for such a pair in 8 bits,
// at several times its speed, on the rows of every road.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/codec/colour_profile.h"

namespace quorvex::engine {

struct SrgbRows::MatrixShaper {
    // Linear light in 1/16384ths; the encoding table has a step for each of them (a fifth
    // of an 8-bit level near black).
    static constexpr int kOne = 16384;
    // Matrix entries in 1/8192ths: sixteen bits hold any entry below 4, which covers the
    // primaries of real profiles; a profile with larger ones is not given these tables.
    static constexpr int kMatrixShift = 13;
    std::array<std::array<std::int16_t, 256>, 3> linear{};
    std::array<std::int32_t, 9> m{};  // row-major: sRGB linear from source linear
    std::array<std::uint8_t, kOne + 1> encode{};

    // RGB8 or RGBA8 pixels (`step` 3 or 4) in place; alpha is not touched.
    void run(std::uint8_t* p, std::size_t pixels, int step) const;
};

}  // namespace quorvex::engine
