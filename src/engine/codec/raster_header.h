// What a raster file's header says without decoding pixels: its format, stored size and
// EXIF orientation, and whether a PNG or WebP announces an animation.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "engine/codec/recognise.h"
#include "engine/codec/source.h"
#include "engine/pixels/dimensions.h"

namespace quorvex::engine {

struct RasterHeader {
    ImageFormat format = ImageFormat::Png;
    Dimensions stored;
    std::optional<int> orientation;  // EXIF value 1..8 when the file carries one

    // The size as shown: width and height exchanged for the quarter-turn values 5..8.
    Dimensions displayed() const;
};

// The format from the leading bytes, else the one `fallback` names; then the header's size
// and orientation. Fails with the recognition, probe or read error's text.
Result<RasterHeader> read_raster_header(ByteSource& src, std::optional<ImageFormat> fallback);
// The file read through FileSource's small window, falling back to the format its
// extension names.
Result<RasterHeader> read_raster_header(const std::filesystem::path& path);

// True when an acTL chunk comes among the chunks before the image data. Fails when those
// chunks cannot be read as PNG (bad signature, IHDR missing, cut short).
Result<bool> png_announces_animation(ByteSource& src);
// The animation flag of a VP8X header; false for the simple "VP8 " and "VP8L" layouts.
// Fails when the RIFF/WEBP header or the first chunk cannot be read.
Result<bool> webp_announces_animation(ByteSource& src);

}  // namespace quorvex::engine
