// Which pasteboard type and MIME type a result's bytes carry, told from their content.
#pragma once

#include <string_view>

#include "common/result.h"
#include "engine/codec/source.h"

namespace quorvex::image_clipboard {

struct ImageType {
    std::string_view identifier;  // pasteboard type identifier
    std::string_view mime;
};

inline constexpr std::string_view kFormatRefused = "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP";
inline constexpr std::string_view kFormatUnknown = "The image format could not be determined";

// SVG text, an HEIF container, then a fixed list of leading signatures. Formats the
// pasteboard cannot carry (DDS, Radiance HDR, OpenEXR, farbfeld) are refused by name.
Result<ImageType> image_type_for_bytes(engine::Bytes bytes);
// The same for bytes whose file name is known: TGA, which has no signature, goes by the name.
Result<ImageType> image_type_for_bytes(engine::Bytes bytes, std::string_view file_name);

// The extension of a generated file name for a MIME type ("image/jpeg" -> "jpg").
std::string_view extension_for_mime_type(std::string_view mime);

}  // namespace quorvex::image_clipboard
