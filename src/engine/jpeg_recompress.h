// JPEG to JPEG at the same size with rows handed from the decoder straight to the encoder:
// no image-sized buffer is allocated, filled or read back, which is most of the cost of
// recompressing a large photo through a whole decoded image. The bytes are the ones that
// write_jpeg gives for the decoded image.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/encode.h"
#include "engine/resize.h"

namespace quorvex::engine {

// nullopt when the image needs the whole decode: not JPEG content, not three-channel
// colour, an EXIF orientation that turns it, a size the resize fields change, or a size
// the decoder's or the writer's limits refuse (the whole decode gives those texts).
// Otherwise the JPEG at `quality`, or the decoder's error text.
std::optional<Result<ByteBuffer>> recompress_jpeg_rows(Bytes bytes, const ResizeFields& resize,
                                                       std::uint8_t quality);

}  // namespace quorvex::engine
