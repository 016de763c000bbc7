// JPEG to JPEG at the same size with rows handed from the decoder straight to the encoder:
// no image-sized buffer is allocated, filled or read back, which is most of the cost of
// recompressing a large photo through a whole decoded image. The bytes are the ones that
// write_jpeg gives for the decoded image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/codec/source.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine {

// nullopt when the image needs the whole decode: not JPEG content, not three-channel
// colour, an EXIF orientation that turns it, a size the resize fields change, or a size
// the decoder's or the writer's limits refuse (the whole decode gives those texts).
// Otherwise the JPEG at `quality`, or the decoder's error text.
std::optional<Result<ByteBuffer>> recompress_jpeg_rows(Bytes bytes, const ResizeFields& resize,
                                                       std::uint8_t quality);

class ByteSink;

struct StreamedJpeg {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t size = 0;  // bytes written to the sink
};

// The same recompression reading `in` as the decoder goes and writing to `out` as the
// encoder makes the bytes, so that neither the file nor the output is ever held whole: the
// same bytes, the same texts. nullopt as above, before anything is written to `out`; a
// failure may leave part of the output there.
std::optional<Result<StreamedJpeg>> recompress_jpeg_stream(ByteSource& in, ByteSink& out, const ResizeFields& resize,
                                                           std::uint8_t quality);

// The RGB rows recompress_jpeg_rows decodes from `source` at its own size, decoded ahead of
// the recompression (while the page waits before asking for it).
struct PreparedJpegRows {
    ByteBuffer source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ByteBuffer rgb;  // width * 3 bytes a row
};

// nullopt when the row road does not take the bytes at their own size, or their decode
// fails: the recompression then decodes them itself and answers as it always does.
std::optional<PreparedJpegRows> prepare_jpeg_rows(Bytes bytes);

// While one lives, recompress_jpeg_rows on this thread encodes the prepared rows instead of
// decoding when its bytes are the prepared source and its size is theirs; the output is
// byte for byte the same. The compression commands sit between the two, so the rows come
// this way rather than through every route's arguments.
class PreparedJpegUse {
public:
    explicit PreparedJpegUse(const PreparedJpegRows* rows);
    ~PreparedJpegUse();
    PreparedJpegUse(const PreparedJpegUse&) = delete;
    PreparedJpegUse& operator=(const PreparedJpegUse&) = delete;

private:
    const PreparedJpegRows* previous_;
};

}  // namespace quorvex::engine
