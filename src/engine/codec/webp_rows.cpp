#include "engine/codec/webp_rows.h"

#include <cstring>

#include "common/cancel.h"
#include "engine/codec/jpeg_rows.h"

namespace quorvex::engine {

namespace {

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

}  // namespace

std::optional<Result<webp::PicturePtr>> jpeg_to_webp_yuv(Bytes bytes, const ResizeFields& resize) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    jpeg::StripDecoder d;
    webp::PicturePtr picture, strip_picture;
    const auto begin = [&](JDIMENSION w, JDIMENSION h) {
        // Sides WebP cannot hold get the whole route's text.
        if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION) return jpeg::Strips::whole_decode;
        picture = webp::yuv_picture(static_cast<int>(w), static_cast<int>(h));
        strip_picture = webp::yuv_picture(static_cast<int>(w), 1);
        const bool made = picture && strip_picture && WebPPictureAlloc(picture.get());
        return made ? jpeg::Strips::done : jpeg::Strips::no_memory;
    };
    const auto strip = [&](JSAMPARRAY rows, std::size_t top, JDIMENSION n) {
        return import_strip(*picture, *strip_picture, rows[0], top, n) ? jpeg::Strips::done : jpeg::Strips::no_memory;
    };
    switch (jpeg::read_strips(d, bytes, resize, begin, strip)) {
        case jpeg::Strips::whole_decode: return std::nullopt;
        case jpeg::Strips::failed: return Result<webp::PicturePtr>(err(d.failure.message));
        case jpeg::Strips::no_memory: return Result<webp::PicturePtr>(err(webp::failure(VP8_ENC_ERROR_OUT_OF_MEMORY)));
        case jpeg::Strips::cancelled: return Result<webp::PicturePtr>(err(std::string(cancel::kCancelledText)));
        case jpeg::Strips::done: break;
    }
    return Result<webp::PicturePtr>(std::move(picture));
}

}  // namespace quorvex::engine
