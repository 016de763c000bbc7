#include "engine/codec/avif_rows.h"

#include "common/cancel.h"
#include "engine/codec/avif_setup.h"
#include "engine/codec/jpeg_rows.h"

namespace quorvex::engine {

namespace {

constexpr JDIMENSION kRowsPerStep = 16;
constexpr JDIMENSION kColourRowsPerStep = 128;

struct Parts {
    jpeg_decompress_struct in{};
    jpeg::Failure failure{};
    std::jmp_buf jump;
    bool in_created = false;
    AvifImagePtr image;
    std::optional<SrgbRows> colour;
    ~Parts() {
        if (in_created) jpeg_destroy_decompress(&in);
    }
};

enum class Step { done, whole_decode, failed, no_memory, cancelled };

// Every library call that may jump lives here and nothing in this frame has a destructor,
// so a longjmp skips none.
Step run(Parts& p, Bytes bytes, const ResizeFields& resize, const avif::Rgb444& convert) {
    jpeg::install_failure(p.in.err, p.failure, p.jump, false);
    if (setjmp(p.jump)) return Step::failed;

    jpeg_create_decompress(&p.in);
    p.in_created = true;
    if (!jpeg::start_rgb_rows(p.in, bytes, resize, p.colour)) return Step::whole_decode;
    const JDIMENSION w = p.in.output_width, h = p.in.output_height;
    p.image.reset(avifImageCreate(w, h, 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!p.image || avifImageAllocatePlanes(p.image.get(), AVIF_PLANES_YUV) != AVIF_RESULT_OK) return Step::no_memory;
    std::uint8_t* const* planes = p.image->yuvPlanes;
    const std::uint32_t* strides = p.image->yuvRowBytes;
    // Rows to convert come in larger batches, which the pool's threads can share.
    const JDIMENSION batch = p.colour ? kColourRowsPerStep : kRowsPerStep;
    JSAMPARRAY rows = (*p.in.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&p.in), JPOOL_IMAGE, w * 3, batch);
    while (p.in.output_scanline < h) {
        // A large photo's rows take a good part of a second to read.
        if (cancel::requested()) return Step::cancelled;
        const std::size_t top = p.in.output_scanline;
        const JDIMENSION n = jpeg::read_rows(p.in, rows, batch);
        if (n == 0) return Step::whole_decode;  // a suspending source; ours never suspends
        if (p.colour) p.colour->convert_rows(rows, n, w);
        for (JDIMENSION r = 0; r < n; ++r) {
            const std::size_t y = top + r;
            convert.row(rows[r], 3, w, planes[AVIF_CHAN_Y] + y * strides[AVIF_CHAN_Y],
                        planes[AVIF_CHAN_U] + y * strides[AVIF_CHAN_U], planes[AVIF_CHAN_V] + y * strides[AVIF_CHAN_V]);
        }
    }
    jpeg_finish_decompress(&p.in);
    return Step::done;
}

}  // namespace

std::optional<Result<AvifImagePtr>> jpeg_to_avif_yuv(Bytes bytes, const ResizeFields& resize) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    static const avif::Rgb444 convert;
    Parts p;
    switch (run(p, bytes, resize, convert)) {
        case Step::whole_decode: return std::nullopt;
        case Step::failed: return Result<AvifImagePtr>(err(p.failure.message));
        case Step::no_memory: return Result<AvifImagePtr>(err("AVIF writer: out of memory"));
        case Step::cancelled: return Result<AvifImagePtr>(err(std::string(cancel::kCancelledText)));
        case Step::done: break;
    }
    return Result<AvifImagePtr>(std::move(p.image));
}

}  // namespace quorvex::engine
