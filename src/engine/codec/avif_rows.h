// JPEG to AVIF at the same size with rows handed from the decoder straight into the
// encoder's YUV planes: no RGB or RGBA image the size of the photo is allocated, filled or
// read back, which in a batch costs about as much as a third of the encoding. Encoded, it
// gives the bytes write_avif gives for the decoded image.
#pragma once

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/codec/source.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine {

struct AvifImageFree {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using AvifImagePtr = std::unique_ptr<avifImage, AvifImageFree>;

// The YUV image write_avif encodes for the decoded JPEG (avif::encode takes it). nullopt
// when the image needs the whole decode (as for recompress_jpeg_rows); otherwise the
// image, or the decoder's error text.
std::optional<Result<AvifImagePtr>> jpeg_to_avif_yuv(Bytes bytes, const ResizeFields& resize);

}  // namespace quorvex::engine
