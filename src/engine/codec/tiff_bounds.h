// Whether a TIFF directory's coded strips or tiles, as far as the file holds them, can
// decode to the image it declares: libtiff fills what a short strip lacks and goes on.
#pragma once

#include <tiffio.h>

#include "common/result.h"

namespace quorvex::engine {

inline constexpr const char* kTiffTruncatedText = "TIFF image data is truncated";

// Fails with kTiffTruncatedText when the bytes present cannot hold the declared pixels
// under the directory's compression: none, PackBits, Deflate or LZW (the others may pack
// tighter than a bound here would allow).
Result<void> check_tiff_data_present(TIFF* tif, std::uint64_t file_size);

}  // namespace quorvex::engine
