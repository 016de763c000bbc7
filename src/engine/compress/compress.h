// Compressing one image held in memory by the compression settings.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/compress/settings.h"

namespace quorvex::engine {

struct CompressOutput {
    ByteBuffer bytes;
    std::string ext;  // lower case, without the dot
};

// bytes: the whole file; ext: the input's extension as extension_for_mime gives it for
// "keep". Chooses the path by the kind of input.
Result<CompressOutput> compress_image(ByteBuffer bytes, std::string ext, const WatcherSettings& settings);

// The byte budget that animations are fitted to; 0 = not fitted.
std::uint64_t animation_budget(const WatcherSettings& settings);

}  // namespace quorvex::engine
