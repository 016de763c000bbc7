#include "engine/codec/webp_rows.h"

#include <cstring>

#include "common/cancel.h"
#include "engine/codec/jpeg_rows.h"

namespace quorvex::engine {

namespace {

// Even, so that every strip but the last starts and ends on a pair of rows.
constexpr JDIMENSION kRowsPerStep = 16;
constexpr JDIMENSION kColourRowsPerStep = 128;
static_assert(kRowsPerStep % 2 == 0 && kColourRowsPerStep % 2 == 0);
constexpr JDIMENSION kLargestSide = WEBP_MAX_DIMENSION;

struct Parts {
    jpeg_decompress_struct in{};
    jpeg::Failure failure{};
    std::jmp_buf jump;
    bool in_created = false;
    webp::PicturePtr picture;
    webp::PicturePtr strip;
    std::optional<SrgbRows> colour;
    ~Parts() {
        if (in_created) jpeg_destroy_decompress(&in);
    }
};

enum class Step { done, whole_decode, failed, no_memory, cancelled };

// libwebp's import converts rows two at a time, each pair on its own: a strip that starts
// on an even row, imported alone, gives the whole import's planes for its rows (a last odd
// row included, as it is the image's last row too).
bool import_strip(WebPPicture& whole, WebPPicture& strip, const JSAMPLE* rgb, std::size_t top, JDIMENSION n) {
    strip.height = static_cast<int>(n);
    if (!WebPPictureImportRGB(&strip, rgb, whole.width * 3)) return false;
    const std::size_t w = static_cast<std::size_t>(whole.width), uv_w = (w + 1) / 2;
    for (JDIMENSION r = 0; r < n; ++r)
        std::memcpy(whole.y + (top + r) * whole.y_stride, strip.y + std::size_t(r) * strip.y_stride, w);
    for (JDIMENSION r = 0; r < (n + 1) / 2; ++r) {
        const std::size_t to = (top / 2 + r) * whole.uv_stride, from = std::size_t(r) * strip.uv_stride;
        std::memcpy(whole.u + to, strip.u + from, uv_w);
        std::memcpy(whole.v + to, strip.v + from, uv_w);
    }
    return true;
}

// Every library call that may jump lives here and nothing in this frame has a destructor,
// so a longjmp skips none.
Step run(Parts& p, Bytes bytes, const ResizeFields& resize) {
    jpeg::install_failure(p.in.err, p.failure, p.jump, false);
    if (setjmp(p.jump)) return Step::failed;

    jpeg_create_decompress(&p.in);
    p.in_created = true;
    if (!jpeg::start_rgb_rows(p.in, bytes, resize, p.colour)) return Step::whole_decode;
    const JDIMENSION w = p.in.output_width, h = p.in.output_height;
    if (w > kLargestSide || h > kLargestSide) return Step::whole_decode;
    p.picture = webp::yuv_picture(static_cast<int>(w), static_cast<int>(h));
    p.strip = webp::yuv_picture(static_cast<int>(w), 1);
    if (!p.picture || !p.strip || !WebPPictureAlloc(p.picture.get())) return Step::no_memory;
    // Rows to convert come in larger batches, which the pool's threads can share.
    const JDIMENSION batch = p.colour ? kColourRowsPerStep : kRowsPerStep;
    const std::size_t row_bytes = std::size_t(w) * 3;
    auto* rgb = static_cast<JSAMPLE*>(
        (*p.in.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&p.in), JPOOL_IMAGE, row_bytes * batch));
    auto rows = static_cast<JSAMPARRAY>(
        (*p.in.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&p.in), JPOOL_IMAGE, sizeof(JSAMPROW) * batch));
    for (JDIMENSION r = 0; r < batch; ++r) rows[r] = rgb + r * row_bytes;
    while (p.in.output_scanline < h) {
        // A large photo's rows take a good part of a second to read.
        if (cancel::requested()) return Step::cancelled;
        const std::size_t top = p.in.output_scanline;
        const JDIMENSION n = jpeg::read_rows(p.in, rows, batch);
        if (n == 0) return Step::whole_decode;  // a suspending source; ours never suspends
        if (p.colour) p.colour->convert_rows(rows, n, w);
        if (!import_strip(*p.picture, *p.strip, rgb, top, n)) return Step::no_memory;
    }
    jpeg_finish_decompress(&p.in);
    return Step::done;
}

}  // namespace

std::optional<Result<webp::PicturePtr>> jpeg_to_webp_yuv(Bytes bytes, const ResizeFields& resize) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    Parts p;
    switch (run(p, bytes, resize)) {
        case Step::whole_decode: return std::nullopt;
        case Step::failed: return Result<webp::PicturePtr>(err(p.failure.message));
        case Step::no_memory: return Result<webp::PicturePtr>(err(webp::failure(VP8_ENC_ERROR_OUT_OF_MEMORY)));
        case Step::cancelled: return Result<webp::PicturePtr>(err(std::string(cancel::kCancelledText)));
        case Step::done: break;
    }
    return Result<webp::PicturePtr>(std::move(p.picture));
}

}  // namespace quorvex::engine
