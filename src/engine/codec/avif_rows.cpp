/*
 * Turns a JPEG into a 4:4:4 YUV image strip by strip, through two callbacks given to the strip
 * reader. `begin` allocates the planes for the size it is told, and `strip` converts each RGB row
 * into its place in them. The reader's outcome then becomes nullopt, an error or the finished
 * image; a partly filled image is freed by its owner.
 */
#include "engine/codec/avif_rows.h"

#include "common/cancel.h"
#include "engine/codec/avif_setup.h"
#include "engine/codec/jpeg_rows.h"

namespace quorvex::engine {

std::optional<Result<AvifImagePtr>> jpeg_to_avif_yuv(Bytes bytes, const ResizeFields& resize) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    // Built once, on first use, since the constructor fills the tables; `row` is const, so later
    // calls can share it.
    static const avif::Rgb444 convert;
    jpeg::StripDecoder d;
    AvifImagePtr image;
    const auto begin = [&](JDIMENSION w, JDIMENSION h) {
        image.reset(avifImageCreate(w, h, 8, AVIF_PIXEL_FORMAT_YUV444));
        const bool made = image && avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV) == AVIF_RESULT_OK;
        return made ? jpeg::Strips::done : jpeg::Strips::no_memory;
    };
    const auto strip = [&](JSAMPARRAY rows, std::size_t top, JDIMENSION n) {
        std::uint8_t* const* planes = image->yuvPlanes;
        const std::uint32_t* strides = image->yuvRowBytes;
        for (JDIMENSION r = 0; r < n; ++r) {
            const std::size_t y = top + r;
            // Rows are found by stride, since a plane's rows may be longer than the image is wide.
            convert.row(rows[r], 3, image->width, planes[AVIF_CHAN_Y] + y * strides[AVIF_CHAN_Y],
                        planes[AVIF_CHAN_U] + y * strides[AVIF_CHAN_U], planes[AVIF_CHAN_V] + y * strides[AVIF_CHAN_V]);
        }
        return jpeg::Strips::done;
    };
    switch (jpeg::read_strips(d, bytes, resize, begin, strip)) {
        case jpeg::Strips::whole_decode: return std::nullopt;
        case jpeg::Strips::failed: return Result<AvifImagePtr>(err(d.failure.message));
        case jpeg::Strips::no_memory: return Result<AvifImagePtr>(err("AVIF writer: out of memory"));
        case jpeg::Strips::cancelled: return Result<AvifImagePtr>(err(std::string(cancel::kCancelledText)));
        case jpeg::Strips::done: break;
    }
    return Result<AvifImagePtr>(std::move(image));
}

}  // namespace quorvex::engine
