/*
 * Routes a format value to that format's own adapter, either to measure the image from a
 * ByteSource or to decode it from bytes in memory. Neither function looks at the signature to
 * choose, so the caller settles the format first, as read_raster_header does. Both switches name
 * every ImageFormat and have no default, so a compiler that warns about unhandled enumerators will
 * point here when one is added.
 */
#include "engine/codec/probe.h"

#include <string>

#include "engine/codec/avif_read.h"
#include "engine/codec/bmp.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/header_only.h"
#include "engine/codec/ico.h"
#include "engine/codec/jpeg_read.h"
#include "engine/codec/png_read.h"
#include "engine/codec/pnm.h"
#include "engine/codec/qoi_read.h"
#include "engine/codec/tga_read.h"
#include "engine/codec/tiff_read.h"
#include "engine/codec/webp_read.h"

namespace quorvex::engine {

Result<Dimensions> probe_format(ImageFormat format, ByteSource& src) {
    switch (format) {
        case ImageFormat::Png: return probe_png(src);
        case ImageFormat::Jpeg: return probe_jpeg(src);
        case ImageFormat::Gif: return probe_gif(src);
        case ImageFormat::WebP: return probe_webp(src);
        case ImageFormat::Pnm: return probe_pnm(src);
        case ImageFormat::Tiff: return probe_tiff(src);
        case ImageFormat::Tga: return probe_tga(src);
        case ImageFormat::Dds: return probe_dds(src);
        case ImageFormat::Bmp: return probe_bmp(src);
        case ImageFormat::Ico: return probe_ico(src);
        case ImageFormat::Hdr: return probe_hdr(src);
        case ImageFormat::OpenExr: return probe_openexr(src);
        case ImageFormat::Farbfeld: return probe_farbfeld(src);
        case ImageFormat::Avif: return probe_avif(src);
        case ImageFormat::Qoi: return probe_qoi(src);
    }
    // Each enumerator returns above, so only a value outside the enum gets here.
    return err(kUnknownFormatText);
}

Result<RasterImage> decode_format(ImageFormat format, Bytes bytes) {
    switch (format) {
        case ImageFormat::Png: return decode_png(bytes);
        case ImageFormat::Jpeg: return decode_jpeg(bytes);
        case ImageFormat::Gif: return decode_gif(bytes);
        case ImageFormat::WebP: return decode_webp(bytes);
        case ImageFormat::Pnm: return decode_pnm(bytes);
        case ImageFormat::Tiff: return decode_tiff(bytes);
        case ImageFormat::Bmp: return decode_bmp(bytes);
        case ImageFormat::Ico: return decode_ico(bytes);
        case ImageFormat::Avif: return decode_avif(bytes);
        case ImageFormat::Qoi: return decode_qoi(bytes);
        case ImageFormat::Tga: return decode_tga(bytes);
        // These four can be measured by probe_format but have no decoder; the break leads to the
        // refusal, for example "The image format Dds is not supported".
        case ImageFormat::Dds:
        case ImageFormat::Hdr:
        case ImageFormat::OpenExr:
        case ImageFormat::Farbfeld: break;
    }
    // The explicit std::string is needed because two C strings cannot be joined with +.
    return err(std::string("The image format ") + format_name(format) + " is not supported");
}

}  // namespace quorvex::engine
