// JPEG adapter (libjpeg-turbo): header probe and decode with the Exif orientation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/codec/raster.h"

struct jpeg_decompress_struct;

namespace quorvex::engine {

// Walks the marker segments from SOI up to the first scan or EOI. `visit` gets each
// segment with a length field: its marker, where its payload starts and the payload
// length; it answers false to stop the walk. Fails on a missing SOI, a bad marker or
// length, or a file cut short.
using JpegSegmentVisitor = std::function<Result<bool>(std::uint8_t marker, std::uint64_t at, std::uint16_t len)>;
Result<void> walk_jpeg_segments(ByteSource& src, const JpegSegmentVisitor& visit);

Result<Dimensions> probe_jpeg(ByteSource& src);
// Points a created decompressor at `bytes`, keeps the APP1 segments and reads the header;
// answers the orientation of the first APP1 segment that carries one. Library errors take
// the caller's error exit, so call it under the caller's setjmp.
std::optional<int> read_jpeg_header(jpeg_decompress_struct& cinfo, Bytes bytes);
// The same for a decompressor whose source the caller has set.
std::optional<int> read_attached_jpeg_header(jpeg_decompress_struct& cinfo);
// The ICC profile of a header read by read_jpeg_header, its APP2 chunks joined; empty
// without one.
std::vector<std::uint8_t> read_jpeg_icc_profile(jpeg_decompress_struct& cinfo);
// After read_jpeg_header: whether the coded data left can hold the declared size. Each
// 8 x 8 block of the fullest component takes at least one bit of Huffman-coded data, and
// libjpeg fills what is missing with grey.
bool jpeg_data_can_hold_image(const jpeg_decompress_struct& cinfo);
// The same with the bytes left counted by the caller (a source that reads as it goes holds
// only some of them).
bool jpeg_data_can_hold_image(const jpeg_decompress_struct& cinfo, std::uint64_t bytes_left);
inline constexpr const char* kJpegTruncatedText = "JPEG image data is truncated";
// RGB8, or L8 for a grey JPEG, with its ICC profile handed on; CMYK/YCCK is converted to
// sRGB RGB8 here.
Result<RasterImage> decode_jpeg(Bytes bytes);

}  // namespace quorvex::engine
