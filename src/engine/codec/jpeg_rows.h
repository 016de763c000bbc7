// The row-by-row JPEG routes (JPEG, WebP and AVIF out) share one decoder set-up and one test
// of whether an input may skip the whole decoded image.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "engine/codec/colour_profile.h"
#include "engine/codec/source.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine::jpeg {

// A library error formats its message and jumps to the caller's setjmp.
struct Failure {
    jpeg_error_mgr pub;
    std::jmp_buf* jump;
    char message[JMSG_LENGTH_MAX];
};

// Points `err` at `f`: warnings unshown, errors jump to `jump`. A decoder whose data runs
// out before the last MCU row of a scan jumps too, with kJpegTruncatedText. `no_trace`
// drops the trace and warning count instead (the compressor's set-up).
void install_failure(jpeg_error_mgr*& err, Failure& f, std::jmp_buf& jump, bool no_trace);

// JPEG content as the whole decode recognises it (not SVG or HEIF behind a JPEG name).
bool is_row_candidate(Bytes bytes);
// Of a file under 4 GiB, the first kRowCandidateHead bytes answer it as the whole file
// does: the JPEG signature decides, and with it the file can pass neither as SVG (0xFF is
// never UTF-8) nor as HEIF (its first box would be larger than the file).
inline constexpr std::size_t kRowCandidateHead = 16;

// A decoder's input read from a ByteSource in pieces as decoding goes, so the file is
// never held whole. Data that runs out looks to the decoder as it does with the whole file
// in memory (a warning, then an inserted EOI), so both decode and answer alike.
struct SourceReader {
    explicit SourceReader(ByteSource& source);
    jpeg_source_mgr pub{};
    ByteSource* source;
    std::uint64_t offset = 0;  // where the next piece starts
    std::vector<JOCTET> piece;
    std::string error;  // a failed read's text; the decoder fails with it
};

// Under the caller's setjmp, on a created decompressor: reads the header and starts RGB
// output exactly as decode_jpeg does, or answers false when the image needs the whole
// decode: an EXIF orientation that turns it, not three-channel colour, a size the resize
// fields change, or a size the decoder's limits refuse (the whole decode gives those texts).
// `colour` is set when the rows read must go through it to be sRGB, as the whole decode's
// pixels are.
bool start_rgb_rows(jpeg_decompress_struct& in, Bytes bytes, const ResizeFields& resize,
                    std::optional<SrgbRows>& colour);
// The same reading through `reader`.
bool start_rgb_rows(jpeg_decompress_struct& in, SourceReader& reader, const ResizeFields& resize,
                    std::optional<SrgbRows>& colour);

// Up to `count` rows into `rows`, over as many reads as that takes (a read stops at the end
// of an MCU row); fewer only at the end of the image, none from a suspending source.
JDIMENSION read_rows(jpeg_decompress_struct& in, JSAMPARRAY rows, JDIMENSION count);

// What reading a JPEG's rows strip by strip came to.
enum class Strips { done, whole_decode, failed, no_memory, cancelled };

// A decoder for read_strips; it ends the decoder when it goes.
struct StripDecoder {
    jpeg_decompress_struct in{};
    Failure failure{};
    std::jmp_buf jump;
    bool in_created = false;
    std::optional<SrgbRows> colour;
    StripDecoder() = default;
    StripDecoder(const StripDecoder&) = delete;
    StripDecoder& operator=(const StripDecoder&) = delete;
    ~StripDecoder() {
        if (in_created) jpeg_destroy_decompress(&in);
    }
};

// Rows a strip: even, so that every strip but the last starts and ends on a pair of rows.
// Rows that go through a colour conversion come in larger strips, which the pool's threads
// can share.
inline constexpr JDIMENSION kStripRows = 16;
inline constexpr JDIMENSION kColourStripRows = 128;
static_assert(kStripRows % 2 == 0 && kColourStripRows % 2 == 0);

// Decodes `bytes` to sRGB rows as the whole decode would, at the size `resize` keeps:
// `begin(width, height)` first, then `strip(rows, top, n)` for each strip of n rows from row
// `top`, the rows one after another in one buffer of width * 3 bytes a row. Each answers
// Strips::done to go on. Every library call that may jump is made in this frame, which holds
// nothing with a destructor, so a longjmp skips none; `begin` and `strip` make no decoder
// call. Failed leaves the decoder's text in `d.failure.message`.
template <typename Begin, typename Strip>
Strips read_strips(StripDecoder& d, Bytes bytes, const ResizeFields& resize, Begin&& begin, Strip&& strip) {
    install_failure(d.in.err, d.failure, d.jump, false);
    if (setjmp(d.jump)) return Strips::failed;

    jpeg_create_decompress(&d.in);
    d.in_created = true;
    if (!start_rgb_rows(d.in, bytes, resize, d.colour)) return Strips::whole_decode;
    const JDIMENSION w = d.in.output_width, h = d.in.output_height;
    if (const Strips begun = begin(w, h); begun != Strips::done) return begun;
    const JDIMENSION batch = d.colour ? kColourStripRows : kStripRows;
    const std::size_t row_bytes = std::size_t(w) * 3;
    auto* rgb = static_cast<JSAMPLE*>(
        (*d.in.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&d.in), JPOOL_IMAGE, row_bytes * batch));
    auto rows = static_cast<JSAMPARRAY>(
        (*d.in.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d.in), JPOOL_IMAGE, sizeof(JSAMPROW) * batch));
    for (JDIMENSION r = 0; r < batch; ++r) rows[r] = rgb + r * row_bytes;
    while (d.in.output_scanline < h) {
        // A large photo's rows take a good part of a second to read.
        if (cancel::requested()) return Strips::cancelled;
        const std::size_t top = d.in.output_scanline;
        const JDIMENSION n = read_rows(d.in, rows, batch);
        if (n == 0) return Strips::whole_decode;  // a suspending source; ours never suspends
        if (d.colour) d.colour->convert_rows(rows, n, w);
        if (const Strips taken = strip(rows, top, n); taken != Strips::done) return taken;
    }
    jpeg_finish_decompress(&d.in);
    return Strips::done;
}

}  // namespace quorvex::engine::jpeg
