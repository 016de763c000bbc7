// Watermarks of animations: a visible overlay stretched over the whole canvas, or the
// invisible mark (a +1/-1 payload nudging four pixels of every 8 x 8 block), prepared once
// per canvas and applied to every frame; and the GIF/WebP re-encoding that applies them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/codec/source.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

struct NativeAnimationWatermark {
    std::string kind;  // exactly "blind": the invisible mark; anything else: the overlay
    std::string data;  // base64 of the overlay's image file
    std::uint8_t opacity = 0;
    std::string text;
    std::uint8_t blindStrength = 0;
};

// All five keys required.
Result<void> from_json(const json::Raw& raw, NativeAnimationWatermark& out);

struct OverlayMark {
    PixelImage rgba;  // canvas size, opacity applied
};
struct InvisibleMark {
    std::vector<std::int8_t> payload;  // +1 / -1
    std::uint16_t strength = 1;        // 1..8
};
using FrameWatermark = std::variant<OverlayMark, InvisibleMark>;

// "Quorvex:" and the trimmed text, one symbol per bit, most significant first.
std::vector<std::int8_t> invisible_payload(std::string_view text);

Result<FrameWatermark> prepare_animation_watermark(const NativeAnimationWatermark& watermark, std::uint32_t width,
                                                   std::uint32_t height);

// Changes the RGBA8 frame in place.
void apply_frame_watermark(PixelImage& frame, const FrameWatermark& watermark);

// Every composed GIF frame at width x height, watermarked and posterized, as a GIF of
// full-canvas frames with their own colour tables.
Result<ByteBuffer> watermark_gif_frames(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                        const FrameWatermark& watermark);

// The same frames as an animated WebP, with the closing copy of the last frame.
Result<ByteBuffer> watermark_gif_to_webp(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                         const FrameWatermark& watermark);

// GIF delay in hundredths from a frame delay of numerator / denominator milliseconds.
std::uint16_t watermark_gif_delay(std::uint32_t numerator, std::uint32_t denominator);

}  // namespace quorvex::engine
