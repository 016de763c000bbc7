// JPEG to lossy WebP at the same size with rows handed from the decoder to libwebp's own
// RGB import a strip at a time: no RGB image the size of the photo is allocated, filled or
// read back, and a batch's workers hold only their YUV pictures. Encoded with the
// configuration for its quality, the picture gives the bytes encode_image gives for the
// decoded image.
#pragma once

#include <optional>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/codec/webp_setup.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine {

// nullopt when the image needs the whole decode (as for recompress_jpeg_rows, and for sides
// WebP cannot hold, whose text the whole route gives); otherwise the picture, or the
// decoder's error text.
std::optional<Result<webp::PicturePtr>> jpeg_to_webp_yuv(Bytes bytes, const ResizeFields& resize);

}  // namespace quorvex::engine
