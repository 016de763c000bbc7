// GIF re-encoding: a palette rewrite that keeps every frame's pixels and layout, a
// re-encode that resizes, posterizes and re-quantises, and the GIF route of still
// compression that chooses between them and animated WebP.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/compress/compress.h"
#include "engine/codec/source.h"

namespace quorvex::engine {

// Palette channel value at a quality: unchanged from 100, four levels from 65, else three.
std::uint8_t gif_palette_channel(std::uint8_t value, std::uint8_t quality);

Result<ByteBuffer> optimize_gif_lossless(Bytes gif, std::uint8_t quality);
Result<ByteBuffer> reencode_gif(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality);

// The operations the GIF route chooses between; tests replace them.
struct GifRouteOps {
    std::function<Result<ByteBuffer>(Bytes, std::uint8_t)> optimize = optimize_gif_lossless;
    std::function<Result<ByteBuffer>(Bytes, std::uint32_t, std::uint32_t, std::uint8_t)> reencode = reencode_gif;
    std::function<Result<ByteBuffer>(Bytes, std::uint32_t, std::uint32_t, std::uint8_t)> to_webp;
};
const GifRouteOps& default_gif_route_ops();

Result<CompressOutput> gif_route_with(ByteBuffer bytes, const WatcherSettings& settings, const GifRouteOps& ops);

}  // namespace quorvex::engine
