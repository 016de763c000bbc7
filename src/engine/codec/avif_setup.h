// The AVIF writer's encoder settings and colour conversion, shared by write_avif and the
// row-by-row JPEG route, so both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <avif/avif.h>

#include "common/result.h"

namespace quorvex::engine::avif {

// Speed 8, one thread, the quality's quantiser for colour and alpha. Encodes `image` as
// it stands (an opaque alpha plane is left out by the library).
Result<std::vector<std::uint8_t>> encode(const avifImage* image, std::uint8_t quality);

// Converts one row of 8-bit RGB pixels (`pixel_bytes` apart, red first) to the full-range
// BT.601 4:4:4 values libavif's own conversion writes for the image avifImageCreate makes:
// the same float steps in the same order, so every value is the same. Several times
// faster than the library's per-pixel loop, which dominates a large image's set-up.
class Rgb444 {
public:
    // Packed rows go eight pixels at a time where the processor has AVX2 and it is allowed.
    explicit Rgb444(bool allow_avx2 = true);
    void row(const std::uint8_t* rgb, std::size_t pixel_bytes, std::uint32_t width, std::uint8_t* y,
             std::uint8_t* u, std::uint8_t* v) const;
    bool wide() const { return wide_; }

private:
    // The pixels it converted, a multiple of eight.
    std::uint32_t packed_rows8(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* y, std::uint8_t* u,
                               std::uint8_t* v) const;

    bool wide_;
    float unit_[256];  // channel / 255
    float kr_[256], kg_[256], kb_[256];
    float kr_coeff_, kg_coeff_, kb_coeff_;
    float u_scale_, v_scale_;
};

}  // namespace quorvex::engine::avif
