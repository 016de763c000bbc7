// The one signature recogniser: names a raster format from its leading bytes only.
#pragma once

#include <optional>
#include <string_view>

#include "engine/codec/source.h"

namespace quorvex::engine {

enum class ImageFormat {
    Png, Jpeg, Gif, WebP, Pnm, Tiff, Tga, Dds, Bmp, Ico, Hdr, OpenExr, Farbfeld, Avif, Qoi
};

// Tga has no signature and is never answered here.
std::optional<ImageFormat> recognise_format(Bytes bytes);
// For callers that know the file's name: bytes that match no signature are Tga when the
// extension (without the dot, any case) is "tga".
std::optional<ImageFormat> recognise_format(Bytes bytes, std::string_view extension);

// "Png", "Jpeg", ... as the format is named to users and agents.
const char* format_name(ImageFormat f);

inline constexpr const char* kUnknownFormatText = "The image format could not be determined";

}  // namespace quorvex::engine
