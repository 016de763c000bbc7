#include "engine/jpeg_recompress.h"

#include <csetjmp>
#include <cstdlib>

#include "engine/codec/jpeg_read.h"
#include "engine/codec/raster.h"
#include "engine/formats.h"
#include "engine/jpeg_setup.h"
#include "engine/recognise.h"
#include "engine/svg.h"

namespace quorvex::engine {

namespace {

constexpr JDIMENSION kRowsPerStep = 16;

struct Failure {
    jpeg_error_mgr pub;
    std::jmp_buf* jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* f = reinterpret_cast<Failure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    std::longjmp(*f->jump, 1);
}

void quiet(j_common_ptr) {}
void quiet_level(j_common_ptr, int) {}

struct Codec {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    Failure in_failure{};
    Failure out_failure{};
    std::jmp_buf jump;
    bool in_created = false;
    bool out_created = false;
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    ~Codec() {
        if (out_created) jpeg_destroy_compress(&out);
        if (in_created) jpeg_destroy_decompress(&in);
        std::free(mem);
    }
};

enum class Step { done, whole_decode, failed };

// Every library call lives here and nothing in this frame has a destructor, so a longjmp
// skips none. The decoder is set up exactly as decode_jpeg sets it up.
Step run(Codec& c, Bytes bytes, const ResizeFields& resize, int quality) {
    c.in.err = jpeg_std_error(&c.in_failure.pub);
    c.in_failure.pub.error_exit = on_error;
    c.in_failure.pub.output_message = quiet;
    c.in_failure.jump = &c.jump;
    c.out.err = jpeg_std_error(&c.out_failure.pub);
    c.out_failure.pub.error_exit = on_error;
    c.out_failure.pub.output_message = quiet;
    c.out_failure.pub.emit_message = quiet_level;
    c.out_failure.jump = &c.jump;
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    const std::optional<int> o = read_jpeg_header(c.in, bytes);
    if (o && *o >= 2 && *o <= 8) return Step::whole_decode;
    if (c.in.jpeg_color_space != JCS_YCbCr && c.in.jpeg_color_space != JCS_RGB) return Step::whole_decode;
    const JDIMENSION w = c.in.image_width, h = c.in.image_height;
    const auto [tw, th] = resize_target(w, h, resize);
    if (tw != w || th != h) return Step::whole_decode;
    if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return Step::whole_decode;
    if (!check_decode_size(w, h, Layout::RGB8).ok()) return Step::whole_decode;
    c.in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c.in);

    jpeg_create_compress(&c.out);
    c.out_created = true;
    jpeg_mem_dest(&c.out, &c.mem, &c.mem_size);
    jpeg::configure_compressor(c.out, w, h, quality);
    jpeg_start_compress(&c.out, TRUE);
    JSAMPARRAY rows = (*c.in.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c.in), JPOOL_IMAGE, w * 3,
                                                 kRowsPerStep);
    while (c.in.output_scanline < c.in.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&c.in, rows, kRowsPerStep);
        if (n == 0) return Step::whole_decode;  // a suspending source; ours never suspends
        jpeg_write_scanlines(&c.out, rows, n);
    }
    // The decoder finishes first: its complaints about the end of the file are what the
    // whole decode would answer.
    jpeg_finish_decompress(&c.in);
    jpeg_finish_compress(&c.out);
    return Step::done;
}

}  // namespace

std::optional<Result<ByteBuffer>> recompress_jpeg_rows(Bytes bytes, const ResizeFields& resize,
                                                       std::uint8_t quality) {
    if (is_svg(bytes) || is_heif(bytes) || recognise_format(bytes) != ImageFormat::Jpeg) return std::nullopt;
    Codec c;
    switch (run(c, bytes, resize, quality)) {
        case Step::whole_decode: return std::nullopt;
        case Step::failed: return Result<ByteBuffer>(err(c.in_failure.message[0] ? c.in_failure.message
                                                                                  : c.out_failure.message));
        case Step::done: break;
    }
    return Result<ByteBuffer>(jpeg::sof_before_dqt(c.mem, c.mem_size));
}

}  // namespace quorvex::engine
