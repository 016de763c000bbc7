#include "heic_input/heic_preview.h"

#include "engine/formats.h"
#include "engine/heif.h"
#include "engine/png_write.h"

namespace quorvex::heic_input {

Result<std::optional<Preview>> heic_preview(engine::Bytes bytes) {
    if (!engine::is_heif(bytes)) return std::optional<Preview>();
    auto decoded = engine::decode_heif(bytes);
    if (!decoded) return err(decoded.error());
    const engine::PixelImage rgba = engine::to_rgba8(*decoded);

    engine::png::Image image;
    image.header.width = rgba.width;
    image.header.height = rgba.height;
    image.header.color_type = engine::png::ColorType::RGBA;
    image.rows = rgba.data.data();
    image.stride = rgba.row_bytes();
    image.level = 1;
    auto png = engine::png::encode_png(image);
    if (!png) return err(png.error());
    return std::optional<Preview>(Preview{std::move(*png), rgba.width, rgba.height});
}

}  // namespace quorvex::heic_input
