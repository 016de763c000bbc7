#include "engine/codec/tiff_bounds.h"

#include <algorithm>

namespace quorvex::engine {

namespace {

// The most decoded bytes one coded byte can give; 0 for no bound here.
std::uint64_t expansion(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;  // two bytes repeat one 128 times
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;  // about the most deflate packs into a byte
        case COMPRESSION_LZW: return 3641;      // a 9-bit code gives at most 4096 bytes
        default: return 0;
    }
}

}  // namespace

Result<void> check_tiff_data_present(TIFF* tif, std::uint64_t file_size) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t ratio = expansion(compression);
    if (ratio == 0) return {};
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t block_bytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    const ttag_t offset_tag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const ttag_t count_tag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    if (TIFFGetField(tif, offset_tag, &offsets) != 1 || TIFFGetField(tif, count_tag, &counts) != 1 || !offsets ||
        !counts)
        return {};  // libtiff reports what is missing when it reads
    // Each block compared with what it may decode to; the last strip may be shorter, so
    // the sum over the image is what counts.
    std::uint64_t present = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        if (offsets[i] >= file_size) continue;
        present += std::min(counts[i], file_size - offsets[i]);
    }
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::uint64_t needed = 0;
    if (tiled) {
        needed = block_bytes * blocks;
    } else {
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        const std::uint64_t rows = std::min<std::uint64_t>(std::max<std::uint32_t>(rows_per_strip, 1), height);
        const std::uint64_t row_bytes = rows ? block_bytes / rows : 0;
        std::uint16_t planes = 1, planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (planar == PLANARCONFIG_SEPARATE) planes = samples;
        needed = row_bytes * height * planes;
    }
    // Tiles and strips hold whole rows; a file holding at least one in ratio is let through.
    if (present > UINT64_MAX / ratio || needed <= present * ratio) return {};
    return err(kTiffTruncatedText);
}

}  // namespace quorvex::engine
