// TIFF directories of 16- or 32-bit IEEE float samples (grey or RGB, with or without one
// alpha sample), which libtiff's RGBA interface refuses. Samples are held to 0..1 and
// mapped to the 16-bit layout of the same channels.
#pragma once

#include <optional>
#include <string>

#include <tiffio.h>

#include "engine/codec/raster.h"

namespace quorvex::engine {

struct FloatTiff {
    int bits;      // 16 or 32
    int colours;   // 1 grey, 3 RGB
    bool alpha;
    bool separate;
    bool white;       // min-is-white grey
    bool associated;  // premultiplied alpha
};

// Whether the directory holds float samples this reader takes; `declared_alpha` is the
// kind of the extra sample as the file declares it.
std::optional<FloatTiff> float_layout(TIFF* tif, std::uint16_t declared_alpha);

// The pixels as stored (orientation not applied). `libtiff_message` is where libtiff's
// error handler puts its report: the text of a failing read when it is not empty.
Result<PixelImage> read_float_tiff(TIFF* tif, const FloatTiff& f, const std::string& libtiff_message);

}  // namespace quorvex::engine
