/*
 * Encodes an image as an uncompressed TIFF in memory. libtiff does its file access through the
 * mem_ callbacks, which work on one MemFile local to write_tiff; the error handler gets the same
 * object. write_tiff opens the stream, sets the tags, writes the rows from the top, then the
 * directory, and closes before it takes the bytes.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/codec/image_writers.h"

namespace quorvex::engine {

namespace {

// A growable file in memory for libtiff's client procedures.
struct MemFile {
    std::vector<std::uint8_t> bytes;
    // May lie past the end after a seek: reads there return 0, writes grow the buffer.
    std::uint64_t pos = 0;
    std::string error;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (f->pos >= f->bytes.size()) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, k);
    f->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const std::uint64_t end = f->pos + static_cast<std::uint64_t>(n);
    // Growing fills any gap with zeros: size 8, pos 12 and n 4 give 16 bytes with 8 to 11 zero. A
    // write inside the buffer keeps its size, so libtiff can go back and patch offsets.
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos = end;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    std::int64_t base = whence == SEEK_CUR ? static_cast<std::int64_t>(f->pos)
                        : whence == SEEK_END ? static_cast<std::int64_t>(f->bytes.size())
                                             : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the signed cast restores it:
    // SEEK_END with -4 on 100 bytes gives 96.
    const std::int64_t p = base + static_cast<std::int64_t>(off);
    if (p < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<std::uint64_t>(p);
    return f->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// 0 means no mapping, so libtiff falls back to mem_read.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* f = static_cast<MemFile*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // The first message is kept, as later ones often only follow from it.
    if (f->error.empty()) f->error = buf;
    // Nonzero tells libtiff the message is handled, so its global handler stays quiet.
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

Result<std::vector<std::uint8_t>> write_tiff(const PixelImage& image) {
    MemFile file;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &file);
    // Widened before multiplying to avoid 32-bit overflow. The BigTIFF threshold below leaves 256
    // MiB under 4 GiB for tags and strip tables.
    const std::uint64_t bytes = static_cast<std::uint64_t>(image.row_bytes()) * image.height;
    // Classic TIFF addresses at most 4 GiB; beyond that write BigTIFF.
    const char* mode = bytes > 0xF0000000ull ? "w8" : "w";
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                  mem_map, mem_unmap, opts);
    // The open call has copied the handlers, so the options can go whether it succeeded or not.
    TIFFOpenOptionsFree(opts);
    if (!tif) return err("TIFF writer: " + (file.error.empty() ? std::string("cannot start") : file.error));

    const int ch = channels(image.layout);
    const int bits = bytes_per_sample(image.layout) * 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (has_alpha(image.layout)) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Needs the size, sample and compression tags set first, as libtiff derives the strip from the
    // scanline size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    const std::size_t stride = image.row_bytes();
    bool ok = true;
    for (std::uint32_t y = 0; y < image.height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.data.data() + y * stride), y, 0) == 1;
    if (ok) ok = TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    // Tested after closing, because TIFFClose can still flush; a recorded error also catches tag
    // calls whose results were ignored.
    if (!ok || !file.error.empty())
        return err("TIFF writer: " + (file.error.empty() ? std::string("write failed") : file.error));
    return std::move(file.bytes);
}

}  // namespace quorvex::engine
