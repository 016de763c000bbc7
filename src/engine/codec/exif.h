// EXIF orientation: read from the containers that carry it, and applied to pixels.
#pragma once

#include <optional>

#include "engine/codec/source.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

// Orientation tag (274) of IFD0 in a TIFF-structured block; nullopt when the block is
// malformed, truncated or the value is outside 1..8.
std::optional<int> orientation_from_tiff(Bytes tiff);

// An EXIF block that may or may not start with "Exif\0\0" (PNG eXIf, WebP EXIF).
std::optional<int> orientation_from_exif(Bytes block);

// A JPEG APP1 payload; only "Exif\0\0" payloads count.
std::optional<int> orientation_from_jpeg_app1(Bytes payload);

// HEIF-style transforms: anticlockwise quarter turns, then an optional mirror
// (mirror_mode 0 = top/bottom exchanged, 1 = left/right exchanged, negative = none).
int orientation_from_rotation_mirror(int anticlockwise_quarters, int mirror_mode);

// Turns and mirrors the pixels as the EXIF orientation value says (5 = turn 90 degrees
// clockwise then mirror left-right, 7 = turn 270 degrees clockwise then mirror left-right).
PixelImage apply_orientation(PixelImage img, int orientation);

}  // namespace quorvex::engine
