// The JPEG writer's settings and segment order, shared by write_jpeg and the row-by-row
// recompressor, so both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

namespace quorvex::engine::jpeg {

// Baseline, 4:4:4, JFIF 1.02 without density, standard Huffman tables, no restarts.
// Call after jpeg_create_compress; the image is width x height RGB.
void configure_compressor(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height, int quality);

// libjpeg writes DQT before SOF0; the file we answer has SOF0 first:
// SOI, APP0, SOF0, DQT, DQT, DHT..., SOS.
std::vector<std::uint8_t> sof_before_dqt(const std::uint8_t* p, std::size_t n);

}  // namespace quorvex::engine::jpeg
