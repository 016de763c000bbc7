// JPEG to AVIF at the same size with rows handed from the decoder straight into the
// encoder's YUV planes: no RGB or RGBA image the size of the photo is allocated, filled or
// read back, which in a batch costs about as much as a third of the encoding. The bytes are
// the ones that write_avif gives for the decoded image.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/encode.h"
#include "engine/resize.h"

namespace quorvex::engine {

// nullopt when the image needs the whole decode (as for recompress_jpeg_rows); otherwise
// the AVIF at `quality`, or the decoder's or the encoder's error text.
std::optional<Result<ByteBuffer>> encode_jpeg_avif_rows(Bytes bytes, const ResizeFields& resize,
                                                        std::uint8_t quality);

}  // namespace quorvex::engine
