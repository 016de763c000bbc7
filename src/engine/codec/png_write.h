// Our own PNG writer over zlib: chunks with CRC-32, the adaptive row filter and a
// configurable deflate level, writing into a byte sink that may refuse a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::engine::png {

// Where the writer's bytes go. A sink may refuse a write with an error text; the writer
// then stops and answers that text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Result<void> write(const std::uint8_t* data, std::size_t size) = 0;
    // Called once after the last image row entered the compressor, before the compressor
    // is flushed and IEND written.
    virtual void rows_done() {}
};

// A sink that keeps everything in memory.
class VectorSink final : public ByteSink {
public:
    Result<void> write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return {};
    }
    std::vector<std::uint8_t> bytes;
};

enum class ColorType : std::uint8_t { Grey = 0, RGB = 2, Palette = 3, GreyAlpha = 4, RGBA = 6 };

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 8;
    ColorType color_type = ColorType::RGBA;
    // Bytes per complete pixel (at least 1), the filter's byte distance.
    std::size_t filter_bpp() const;
    std::size_t row_bytes() const;
};

struct RawChunk {
    char type[4];
    std::vector<std::uint8_t> data;
};

inline constexpr int kDefaultLevel = 6;
inline constexpr int kBestLevel = 9;

// Image data of an encoded image: rows of header.row_bytes() bytes, top to bottom.
struct Image {
    Header header;
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;            // bytes from one row to the next
    std::vector<std::uint8_t> plte;    // RGB triples, palette images only
    std::vector<std::uint8_t> trns;    // written when not empty
    std::vector<RawChunk> extra;       // written after PLTE/tRNS, before IDAT
    int level = kDefaultLevel;         // zlib deflate level 0..9
};

Result<void> write_signature(ByteSink& sink);
// Length, type, data, CRC-32 over type and data.
Result<void> write_chunk(ByteSink& sink, std::string_view type, std::span<const std::uint8_t> data);
Result<void> write_ihdr(ByteSink& sink, const Header& header);

// Receives compressed image data in pieces of at most kDataPiece bytes.
using EmitData = std::function<Result<void>(std::span<const std::uint8_t>)>;
inline constexpr std::size_t kDataPiece = 65536;

// Average (type 3 on every row) costs a tenth of the adaptive search and, on photographs,
// compresses about as well.
enum class RowFilter { Adaptive, None, Average };

// Filters every row (adaptively, or one type on every row) and deflates the stream at
// `level`, handing the compressed bytes to `emit`. `before_flush` runs after the last row
// entered the compressor. Used for IDAT here and for animation frame data (fdAT) by the
// animation writers.
Result<void> deflate_rows(const Header& header, const std::uint8_t* rows, std::size_t stride,
                          int level, const EmitData& emit,
                          const std::function<void()>& before_flush = {},
                          RowFilter filter = RowFilter::Adaptive);

// The whole file: signature, IHDR, PLTE, tRNS, extra chunks, IDAT chunks, IEND.
Result<void> write_png(ByteSink& sink, const Image& image);
Result<std::vector<std::uint8_t>> encode_png(const Image& image);

// Puts row y (header.row_bytes() bytes) into `out`; called from several threads at once.
using RowReader = std::function<void(std::uint32_t y, std::uint8_t* out)>;

// The whole file (signature, IHDR, IDAT chunks, IEND) of an image without palette, its rows
// filtered and deflated at `level` in bands of `band_rows` rows (0: about 1 MiB of row data
// each) on the shared pool. Each band's deflate data ends on a sync flush, so the bands join
// into one zlib stream whose Adler-32 is combined from theirs: an ordinary PNG, a little
// larger than one stream would make, written several times faster.
Result<std::vector<std::uint8_t>> encode_png_in_bands(const Header& header, const RowReader& row, int level,
                                                      RowFilter filter, std::uint32_t band_rows = 0);

// The adaptive filter: per row the filter type (0..4) whose output bytes, read as signed,
// have the smallest sum of absolute values, ties to the lower type. `prev` is null for the
// first row. Writes the filter type byte followed by the filtered row into `out`
// (len + 1 bytes) and answers the type.
std::uint8_t filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                        std::size_t bpp, std::uint8_t* out);
// Applies one given filter type, without the type byte.
void apply_filter(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                  std::size_t bpp, std::uint8_t* out);

}  // namespace quorvex::engine::png
