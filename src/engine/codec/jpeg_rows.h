// The row-by-row JPEG routes (JPEG out, AVIF out) share one decoder set-up and one test of
// whether an input may skip the whole decoded image.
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

}  // namespace quorvex::engine::jpeg
