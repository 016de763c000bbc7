/*
 * Tests, decodes and re-encodes a photo in that order, the first failing step ending the run with
 * its text.
 */
#include "heic_input/heic_preview.h"

#include "engine/codec/encode.h"
#include "engine/codec/formats.h"
#include "engine/codec/heif.h"

namespace quorvex::heic_input {

Result<std::optional<Preview>> heic_preview(engine::Bytes bytes) {
    // Other formats are an empty success, which callers can tell from a damaged photo.
    if (!engine::is_heif(bytes)) return std::optional<Preview>();
    auto decoded = engine::decode_heif(bytes);
    if (!decoded) return err(decoded.error());
    auto png = engine::encode_display_png(*decoded);
    if (!png) return err(png.error());
    return std::optional<Preview>(Preview{std::move(*png), decoded->width, decoded->height});
}

}  // namespace quorvex::heic_input
