/*
 * Encodes 8-bit pixels to WebP bytes in memory. The lossy and lossless entries each build a
 * validated configuration and pass it to run, which imports the pixels into a libwebp picture and
 * calls webp::encode. The functions in namespace webp are the same steps taken singly, for callers
 * that fill a picture themselves. Failures come back as text built from libwebp's error code.
 */
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cancel.h"
#include "engine/codec/encode.h"
#include "engine/codec/webp_setup.h"

namespace quorvex::engine {

namespace {

// Indexed by libwebp's error code, so the order must match its enum, 0 to 11. The last name also
// stands for codes out of range.
constexpr const char* kWebpErrorNames[] = {
    "VP8_ENC_OK",
    "VP8_ENC_ERROR_OUT_OF_MEMORY",
    "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY",
    "VP8_ENC_ERROR_NULL_PARAMETER",
    "VP8_ENC_ERROR_INVALID_CONFIGURATION",
    "VP8_ENC_ERROR_BAD_DIMENSION",
    "VP8_ENC_ERROR_PARTITION0_OVERFLOW",
    "VP8_ENC_ERROR_PARTITION_OVERFLOW",
    "VP8_ENC_ERROR_BAD_WRITE",
    "VP8_ENC_ERROR_FILE_TOO_BIG",
    "VP8_ENC_ERROR_USER_ABORT",
    "VP8_ENC_ERROR_LAST",
};

// rgb: 3 bytes a pixel when `has_alpha` is false, else 4.
Result<ByteBuffer> run(const WebPConfig& config, const std::uint8_t* pixels, bool has_alpha, std::uint32_t w,
                       std::uint32_t h, PixelImage* owned) {
    webp::PicturePtr pic = webp::yuv_picture(static_cast<int>(w), static_cast<int>(h));
    if (!pic) return err(webp::failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    // Lossy coding without sharp YUV or preprocessing works on YUV: importing straight into
    // it skips a whole ARGB copy of the picture and a second conversion pass.
    pic->use_argb = !webp::codes_imported_yuv(config);
    // This allocates the planes in the form use_argb selects, so the flag must be set before. The
    // strides assume packed rows: an RGB row 100 pixels wide is 300 bytes.
    const int ok = has_alpha ? WebPPictureImportRGBA(pic.get(), pixels, static_cast<int>(w * 4))
                             : WebPPictureImportRGB(pic.get(), pixels, static_cast<int>(w * 3));
    if (!ok) return err(webp::failure(pic->error_code));
    // The picture holds its own copy now; the canvas would only sit beside it while encoding.
    if (owned) *owned = PixelImage{};
    // If `owned` is the image `pixels` came from, that pointer now dangles; only the picture may
    // be read from here on.
    return webp::encode(config, *pic);
}

}  // namespace

namespace webp {

std::string failure(int code) { return std::string("WebP 编码失败：") + webp_error_name(code); }

PicturePtr yuv_picture(int width, int height) {
    // Zeroed first, because PictureFree runs WebPPictureFree even when the initialisation below
    // fails.
    PicturePtr pic(new WebPPicture{});
    if (!WebPPictureInit(pic.get())) return nullptr;
    pic->use_argb = 0;
    // Only the size is set. The planes come later, from an import or from WebPPictureAlloc.
    pic->width = width;
    pic->height = height;
    return pic;
}

Result<WebPConfig> lossy_config(std::uint8_t quality, void (*adjust)(WebPConfig&)) {
    WebPConfig config;
    if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75, WEBP_ENCODER_ABI_VERSION))
        return err("无法初始化 WebP 编码器");
    // Replaces the preset's 75; a quality of 0 is raised to 1.
    config.quality = static_cast<float>(std::max<int>(quality, 1));
    // Runs after the quality is set, so it can override that too, and before validation, so its
    // edits are checked.
    if (adjust) adjust(config);
    if (!WebPValidateConfig(&config)) return err(failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    return config;
}

bool codes_imported_yuv(const WebPConfig& config) {
    return !config.lossless && !config.use_sharp_yuv && config.preprocessing == 0;
}

Result<ByteBuffer> encode(const WebPConfig& config, WebPPicture& picture) {
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // Frees the writer's memory on every exit; on success the returned buffer has been copied from
    // it by then.
    struct Clear {
        WebPMemoryWriter* writer;
        ~Clear() { WebPMemoryWriterClear(writer); }
    } clear{&writer};
    picture.writer = WebPMemoryWrite;
    // Points at a local, so it is valid only during this call; each encode sets it anew.
    picture.custom_ptr = &writer;
    // The encoder asks between its passes whether to go on; a called-off encode stops there.
    const cancel::Flag* flag = cancel::current();
    if (flag) {
        picture.user_data = const_cast<cancel::Flag*>(flag);
        // A C function pointer cannot capture, so the flag travels in user_data. Returning 0 makes
        // WebPEncode fail with the user abort code, which is turned into the shared cancel text
        // below.
        picture.progress_hook = [](int, const WebPPicture* pic) {
            return cancel::raised(static_cast<const cancel::Flag*>(pic->user_data)) ? 0 : 1;
        };
    }
    if (!WebPEncode(&config, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_USER_ABORT) return err(std::string(cancel::kCancelledText));
        return err(failure(picture.error_code));
    }
    return ByteBuffer(writer.mem, writer.mem + writer.size);
}

}  // namespace webp

const char* webp_error_name(int code) {
    if (code < 0 || code > 11) return kWebpErrorNames[11];
    return kWebpErrorNames[code];
}

namespace detail {

Result<ByteBuffer> encode_webp_lossy(const PixelImage& image, std::uint8_t quality, void (*adjust)(WebPConfig&),
                                     PixelImage* owned) {
    // run knows only 3 or 4 bytes a pixel, so other layouts must stop here.
    if (image.layout != Layout::RGB8 && image.layout != Layout::RGBA8)
        return err("WebP 编码需要 8 位 RGB 或 RGBA 像素");
    auto config = webp::lossy_config(quality, adjust);
    if (!config.ok()) return err(config.error());
    return run(*config, image.data.data(), image.layout == Layout::RGBA8, image.width, image.height, owned);
}

}  // namespace detail

Result<ByteBuffer> encode_webp_lossless(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return err("无法初始化 WebP 编码器");
    // Also makes codes_imported_yuv false, so run keeps ARGB; a trip through YUV would lose
    // colour.
    config.lossless = 1;
    // Without exact, libwebp rewrites the colour under alpha 0.
    config.exact = 1;
    if (!WebPValidateConfig(&config)) return err(webp::failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    return run(config, rgba, true, width, height, nullptr);
}

}  // namespace quorvex::engine
