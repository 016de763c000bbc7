// The LZW image data of one GIF frame, decoded here rather than by giflib: giflib refuses
// minimum code sizes above 8, which other decoders read. A table at its limit of 4096 codes
// without a clear code is kept and used as it is (the deferred clear GIF allows).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec/source.h"

namespace quorvex::engine::gif {

enum class LzwFailure { None, Truncated, Defect, EndTooSoon };

struct LzwResult {
    LzwFailure failure = LzwFailure::None;
    std::size_t end = 0;  // just past the terminating empty sub-block
};

// Decodes `count` indices into `out` from the data sub-blocks that start at `pos` in `b`
// (just after the minimum code size byte); the rest of the data is skipped.
LzwResult decode_lzw(Bytes b, std::size_t pos, int min_code_size, std::uint8_t* out, std::size_t count);

}  // namespace quorvex::engine::gif
