/*
 * Picks a decoder by looking at the bytes: SVG and HEIF have their own, and the rest goes through
 * the raster path, which also converts colour and turns the image.
 */
#include "engine/codec/decode.h"

#include "engine/codec/probe.h"
#include "engine/codec/exif.h"
#include "engine/codec/formats.h"
#include "engine/codec/recognise.h"
#include "engine/codec/heif.h"
#include "engine/svg/svg.h"

namespace quorvex::engine {

Result<PixelImage> decode_image_bytes(Bytes bytes) { return decode_image_bytes(bytes, {}); }

Result<PixelImage> decode_image_bytes(Bytes bytes, std::string_view extension) {
    if (is_svg(bytes)) return render_svg(bytes);
    if (is_heif(bytes)) return decode_heif(bytes);
    return decode_raster(bytes, {.extension = extension});
}

Result<PixelImage> decode_raster(Bytes bytes, const DecodeOptions& options) {
    const auto format = recognise_format(bytes, options.extension);
    if (!format) return err(kUnknownFormatText);
    auto r = decode_format(*format, bytes);
    if (!r) return err(r.error());
    // Must precede the orientation step, which moves the image out of r.
    convert_to_srgb(r->image, r->colour);
    if (options.apply_orientation && r->orientation) return apply_orientation(std::move(r->image), *r->orientation);
    // The image is a member of r, so returning it without the move would copy it.
    return std::move(r->image);
}

}  // namespace quorvex::engine
