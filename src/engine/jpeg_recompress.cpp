#include "engine/jpeg_recompress.h"

#include <cstdlib>

#include "engine/jpeg_rows.h"
#include "engine/jpeg_setup.h"

namespace quorvex::engine {

namespace {

constexpr JDIMENSION kRowsPerStep = 16;

struct Codec {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg::Failure in_failure{};
    jpeg::Failure out_failure{};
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
// skips none.
Step run(Codec& c, Bytes bytes, const ResizeFields& resize, int quality) {
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    if (!jpeg::start_rgb_rows(c.in, bytes, resize)) return Step::whole_decode;
    const JDIMENSION w = c.in.output_width, h = c.in.output_height;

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
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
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
