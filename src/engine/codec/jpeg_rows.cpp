#include "engine/codec/jpeg_rows.h"

#include <cstdio>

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

bool start_rgb_rows(jpeg_decompress_struct& in, Bytes bytes, const ResizeFields& resize,
                    std::optional<SrgbRows>& colour) {
    const std::optional<int> o = read_jpeg_header(in, bytes);
    if (o && *o >= 2 && *o <= 8) return false;
    if (in.jpeg_color_space != JCS_YCbCr && in.jpeg_color_space != JCS_RGB) return false;
    const JDIMENSION w = in.image_width, h = in.image_height;
    const auto [tw, th] = resize_target(w, h, resize);
    if (tw != w || th != h) return false;
    if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return false;
    if (!check_decode_size(w, h, Layout::RGB8).ok() || !jpeg_data_can_hold_image(in)) return false;
    colour = rgb_rows_colour(in);
    in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&in);
    return true;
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
