// Animated PNG at the chunk level: recognising it, the lossless rewrite that recompresses
// frame data and drops metadata, and the frame-by-frame re-encoder that resizes and
// reduces colour precision. libpng only decodes the pixels of single frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quorvex::apng {

using Bytes = std::span<const std::uint8_t>;
using ByteBuffer = std::vector<std::uint8_t>;

inline constexpr const char* kIncompleteText = "APNG 动画不完整 / Incomplete APNG animation";
inline constexpr const char* kPixelLimitText = "APNG 动画像素过多 / APNG exceeds the pixel processing limit";

// The acTL frame count when the bytes are a PNG whose acTL comes before its first IDAT.
std::optional<std::uint32_t> is_apng(Bytes bytes);

// Recompresses whole frames at zlib level 9 and, with `strip_metadata`, drops eXIf, tEXt,
// zTXt, iTXt and tIME. Never longer than the input: the input itself is answered when the
// rewrite does not come out strictly shorter.
Result<ByteBuffer> rewrite_apng_lossless(Bytes bytes, bool strip_metadata);

// Decodes every frame, scales it from the source canvas to the target canvas and writes a
// new APNG: palette frames for a palette source below quality 100, else RGBA frames
// posterized by quality.
Result<ByteBuffer> reencode_apng(Bytes bytes, std::uint32_t source_width, std::uint32_t source_height,
                                 std::uint32_t target_width, std::uint32_t target_height,
                                 std::uint8_t quality, bool strip_metadata);

// Appends one chunk: length, type, the sequence number when asked for, data, CRC-32 over
// everything after the length.
void write_apng_chunk(ByteBuffer& out, std::string_view type, bool with_sequence, std::uint32_t sequence,
                      Bytes data);

// A frame rectangle's span on one axis, scaled from `source_extent` to `target_extent`
// (never 0): (offset, length), at least 1 long and inside the target.
std::pair<std::uint32_t, std::uint32_t> scale_span(std::uint32_t offset, std::uint32_t length,
                                                   std::uint32_t source_extent, std::uint32_t target_extent);

// Decoded rows of `channels` samples per pixel (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) as
// RGBA; a trailing partial pixel is ignored.
ByteBuffer expand_to_rgba(Bytes samples, int channels);

// The palette of a palette source reduced for a quality, with the search values and the
// exact-colour cache that map RGBA pixels onto it.
struct PaletteRemap {
    std::vector<std::array<std::uint8_t, 4>> palette;  // reduced RGBA entries, first-seen order
    std::vector<std::array<std::int32_t, 4>> search;   // premultiplied r, g, b and 2 x alpha
    std::unordered_map<std::uint32_t, std::uint8_t> cache;  // packed RGBA (red lowest) -> index
    bool resized = false;  // target canvas differs from the source canvas
};

inline constexpr std::size_t kPaletteCacheLimit = 65535;

// Colour levels per channel of the reduced palette (quality 99 gives 210, 1 gives 2).
int palette_levels(std::uint8_t quality);
// plte: RGB triples; trns: alpha per entry (missing entries count as 255).
PaletteRemap build_palette_remap(Bytes plte, Bytes trns, std::uint8_t quality, bool resized);
std::uint8_t nearest_palette_index(PaletteRemap& remap, const std::uint8_t* rgba);
// One index byte per RGBA pixel.
ByteBuffer map_frame_to_palette(Bytes rgba, PaletteRemap& remap);

}  // namespace quorvex::apng
