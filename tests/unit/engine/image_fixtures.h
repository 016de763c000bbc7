// Small image fixtures built in memory by the tests, and helpers to run tools and to run a
// call under an address-space limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pixels/pixel.h"

namespace quorvex::testing {

using ByteVec = std::vector<std::uint8_t>;

// A TIFF-structured EXIF block whose IFD0 holds the orientation tag.
ByteVec exif_tiff(int orientation, bool little_endian = true);

// PNG through libpng. `extra` chunks (type, data) are written before IDAT.
struct PngChunk {
    std::string type;
    ByteVec data;
};
ByteVec make_png(const engine::PixelImage& img, const std::vector<PngChunk>& extra = {},
                 bool palette = false);

// JPEG through libjpeg from RGB8 or L8 pixels; optional APP1 payload.
ByteVec make_jpeg(const engine::PixelImage& img, const std::optional<ByteVec>& app1 = std::nullopt,
                  int quality = 95);

// Baseline RGB8 TIFF through libtiff with the orientation tag.
ByteVec make_tiff(const engine::PixelImage& rgb, int orientation);
// Grey or RGB, with one alpha sample or none, through libtiff: `samples` are each pixel's
// colour samples and then its alpha as the file stores them (8 or 16 bits), written in
// strips of 4 rows or in 16 x 16 tiles.
struct TiffLayout {
    int bits = 16;
    int colours = 1;          // 1 grey, 3 RGB
    bool alpha = true;
    bool planar = false;
    bool tiled = false;
    bool white = false;       // min-is-white
    bool associated = false;  // the alpha's declared kind
    bool lzw = false;         // LZW with the horizontal predictor
    int orientation = 1;
};
ByteVec make_tiff_in_layout(std::uint32_t w, std::uint32_t h, const std::vector<std::uint16_t>& samples,
                            const TiffLayout& how);
// Lossless WebP of RGB8 pixels with an EXIF chunk (so an extended VP8X file).
ByteVec make_webp_with_exif(const engine::PixelImage& rgb, const ByteVec& exif);

// Image with a fill function for each pixel (channel values 0..255 or 0..65535).
engine::PixelImage make_image(std::uint32_t w, std::uint32_t h, engine::Layout layout,
                              const std::function<std::vector<std::uint32_t>(std::uint32_t, std::uint32_t)>& px);

// GIF through giflib's encoder.
struct GifFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // display order
    int disposal = 0;
    int transparent = -1;
    int delay_cs = 0;
    bool interlace = false;
    std::vector<std::uint8_t> local_palette;  // RGB triples; empty = none
};
ByteVec make_gif(std::uint16_t width, std::uint16_t height, const std::vector<std::uint8_t>& palette,
                 const std::vector<GifFrame>& frames, std::optional<std::uint16_t> loop = std::nullopt);

// Scratch directory, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

ByteVec read_file(const std::string& path);
void write_file(const std::string& path, const ByteVec& bytes);
// Runs a shell command; true on exit status 0.
bool run(const std::string& command);
// The same, keeping what the command writes to standard output.
bool run(const std::string& command, std::string& output);
// A path or word as one single-quoted shell word.
std::string shell_quote(const std::string& word);

// Text as the byte span the engine takes.
inline std::span<const std::uint8_t> text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs fn in a forked child; answers what fn returned, or nullopt when the child crashed
// or was killed.
std::optional<std::string> in_child(const std::function<std::string()>& fn);

// in_child, the child limited to `limit` bytes of address space.
std::optional<std::string> in_limited_child(std::uint64_t limit, const std::function<std::string()>& fn);

// RGBA8 pixel at (x, y) after the standard conversion.
std::vector<int> rgba_at(const engine::PixelImage& img, std::uint32_t x, std::uint32_t y);

}  // namespace quorvex::testing
