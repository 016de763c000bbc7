// HEIF photos through libheif: the presentation size from the container, and decoding of
// the primary image to straight-alpha RGBA.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixels/dimensions.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

inline constexpr std::uint64_t kHeifPixelLimit = 100'000'000;

// The primary image's size as displayed (crop and rotation applied), without decoding.
// Fails with "无法读取 HEIC／HEIF 信息：" and the reader's message.
Result<Dimensions> heif_dimensions(Bytes bytes);

// The primary image as displayed, 8-bit sRGB RGBA; opaque when the file has no alpha.
// Fails with "无法解码 HEIC／HEIF 照片：" and the decoder's message.
Result<PixelImage> decode_heif(Bytes bytes);

}  // namespace quorvex::engine
