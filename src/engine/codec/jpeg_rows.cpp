#include "engine/codec/jpeg_rows.h"

#include <cstdio>
#include <type_traits>

#include "engine/codec/colour_profile.h"
#include "engine/codec/formats.h"
#include "engine/codec/jpeg_read.h"
#include "engine/codec/raster.h"
#include "engine/codec/recognise.h"
#include "engine/svg/svg.h"

// jerror.h comes after jpeglib.h (through jpeg_rows.h).
#include <jerror.h>

namespace quorvex::engine::jpeg {

namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* f = reinterpret_cast<Failure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    std::longjmp(*f->jump, 1);
}

void quiet(j_common_ptr) {}
void quiet_level(j_common_ptr, int) {}

// The data ran out before the last MCU row of the scan being read: the library would fill
// the rest of the picture grey and only warn. Running out after it is a file that lacks
// no more than its EOI marker (or a last refinement scan), which decodes as it is.
bool scan_cut_short(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return false;
    const auto* d = reinterpret_cast<const jpeg_decompress_struct*>(cinfo);
    return d->total_iMCU_rows > 0 && d->input_iMCU_row + 1 < d->total_iMCU_rows;
}

void on_warning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code != JWRN_JPEG_EOF || !scan_cut_short(cinfo)) return;
    auto* f = reinterpret_cast<Failure*>(cinfo->err);
    std::snprintf(f->message, sizeof f->message, "%s", kJpegTruncatedText);
    std::longjmp(*f->jump, 1);
}

std::optional<SrgbRows> rgb_rows_colour(jpeg_decompress_struct& in) {
    ColourSource colour;
    colour.icc = read_jpeg_icc_profile(in);
    return SrgbRows::from_rgb8(colour);
}

constexpr std::size_t kSourcePiece = 65536;
// The library hands back the pointer to `pub`, which is cast back to the reader.
static_assert(std::is_standard_layout_v<SourceReader>);

void reader_start(j_decompress_ptr) {}
void reader_end(j_decompress_ptr) {}

// As the library's memory source does at the end of its data: a warning and a fake EOI.
boolean reader_fill(j_decompress_ptr cinfo) {
    auto* r = reinterpret_cast<SourceReader*>(cinfo->src);
    std::size_t got = 0;
    bool read = true;
    {
        auto n = r->source->read_at(r->offset, r->piece.data(), r->piece.size());
        if (n) got = *n;
        else r->error = n.error();
        read = n.ok();
    }
    // Nothing with a destructor is alive past here: the library may jump out.
    if (!read) ERREXIT(cinfo, JERR_FILE_READ);
    r->offset += got;
    if (got == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        r->piece[0] = 0xFF;
        r->piece[1] = JPEG_EOI;
        got = 2;
    }
    r->pub.next_input_byte = r->piece.data();
    r->pub.bytes_in_buffer = got;
    return TRUE;
}

void reader_skip(j_decompress_ptr cinfo, long num_bytes) {
    jpeg_source_mgr* src = cinfo->src;
    if (num_bytes <= 0) return;
    while (num_bytes > static_cast<long>(src->bytes_in_buffer)) {
        num_bytes -= static_cast<long>(src->bytes_in_buffer);
        reader_fill(cinfo);
    }
    src->next_input_byte += num_bytes;
    src->bytes_in_buffer -= static_cast<std::size_t>(num_bytes);
}

// After the header is read from whichever source: the checks and the start of RGB output.
bool start_read_rows(jpeg_decompress_struct& in, const ResizeFields& resize, std::optional<SrgbRows>& colour,
                     const SourceReader* reader) {
    const std::optional<int> o = read_attached_jpeg_header(in);
    if (o && *o >= 2 && *o <= 8) return false;
    if (in.jpeg_color_space != JCS_YCbCr && in.jpeg_color_space != JCS_RGB) return false;
    const JDIMENSION w = in.image_width, h = in.image_height;
    const auto [tw, th] = resize_target(w, h, resize);
    if (tw != w || th != h) return false;
    if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return false;
    std::uint64_t left = in.src->bytes_in_buffer;
    if (reader) {
        const std::uint64_t size = reader->source->size();
        left += reader->offset < size ? size - reader->offset : 0;
    }
    if (!check_decode_size(w, h, Layout::RGB8).ok() || !jpeg_data_can_hold_image(in, left)) return false;
    colour = rgb_rows_colour(in);
    in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&in);
    return true;
}

}  // namespace

void install_failure(jpeg_error_mgr*& err, Failure& f, std::jmp_buf& jump, bool no_trace) {
    err = jpeg_std_error(&f.pub);
    f.pub.error_exit = on_error;
    f.pub.output_message = quiet;
    f.pub.emit_message = no_trace ? quiet_level : on_warning;
    f.jump = &jump;
}

bool is_row_candidate(Bytes bytes) {
    return !is_svg(bytes) && !is_heif(bytes) && recognise_format(bytes) == ImageFormat::Jpeg;
}

SourceReader::SourceReader(ByteSource& s) : source(&s), piece(kSourcePiece) {}

bool start_rgb_rows(jpeg_decompress_struct& in, Bytes bytes, const ResizeFields& resize,
                    std::optional<SrgbRows>& colour) {
    jpeg_mem_src(&in, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return start_read_rows(in, resize, colour, nullptr);
}

bool start_rgb_rows(jpeg_decompress_struct& in, SourceReader& reader, const ResizeFields& resize,
                    std::optional<SrgbRows>& colour) {
    reader.pub.init_source = reader_start;
    reader.pub.fill_input_buffer = reader_fill;
    reader.pub.skip_input_data = reader_skip;
    reader.pub.resync_to_restart = jpeg_resync_to_restart;
    reader.pub.term_source = reader_end;
    reader.pub.bytes_in_buffer = 0;
    reader.pub.next_input_byte = nullptr;
    in.src = &reader.pub;
    return start_read_rows(in, resize, colour, &reader);
}

JDIMENSION read_rows(jpeg_decompress_struct& in, JSAMPARRAY rows, JDIMENSION count) {
    JDIMENSION n = 0;
    while (n < count && in.output_scanline < in.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&in, rows + n, count - n);
        if (got == 0) break;
        n += got;
    }
    return n;
}

}  // namespace quorvex::engine::jpeg
