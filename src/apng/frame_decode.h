// One APNG frame's pixels through libpng: the frame's zlib data wrapped as a PNG of its
// own (the source header with the frame's size, PLTE/tRNS, one IDAT), decoded to 8-bit
// samples with palette and tRNS expanded.
#pragma once

#include <optional>

#include "apng/chunks.h"

namespace quorvex::apng {

// The decoder's limit on one decoded frame buffer.
inline constexpr std::uint64_t kFrameBufferLimit = 67'108'864;

struct FrameSource {
    Bytes ihdr;  // the source's 13 IHDR bytes
    std::optional<Bytes> plte;
    std::optional<Bytes> trns;
};

struct DecodedFrame {
    ByteBuffer samples;  // rows packed, `channels` bytes per pixel
    int channels = 0;
    bool palette = false;  // still palette indices after decoding
};

Result<DecodedFrame> decode_frame(const FrameSource& source, std::uint32_t width, std::uint32_t height,
                                  Bytes zdata);

}  // namespace quorvex::apng
