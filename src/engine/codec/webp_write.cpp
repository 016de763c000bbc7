#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cancel.h"
#include "engine/codec/encode.h"

namespace quorvex::engine {

namespace {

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

std::string failure(int code) { return std::string("WebP 编码失败：") + webp_error_name(code); }

// Picture and memory writer private to one call.
struct Encoding {
    WebPPicture pic;
    WebPMemoryWriter writer;
    bool pic_live = false;
    Encoding() { WebPMemoryWriterInit(&writer); }
    ~Encoding() {
        if (pic_live) WebPPictureFree(&pic);
        WebPMemoryWriterClear(&writer);
    }
};

// rgb: 3 bytes a pixel when `has_alpha` is false, else 4.
Result<ByteBuffer> run(const WebPConfig& config, const std::uint8_t* pixels, bool has_alpha, std::uint32_t w,
                       std::uint32_t h, PixelImage* owned) {
    Encoding e;
    if (!WebPPictureInit(&e.pic)) return err(failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    e.pic_live = true;
    // Lossy coding without sharp YUV or preprocessing works on YUV: importing straight into
    // it skips a whole ARGB copy of the picture and a second conversion pass.
    e.pic.use_argb = config.lossless || config.use_sharp_yuv || config.preprocessing != 0;
    e.pic.width = static_cast<int>(w);
    e.pic.height = static_cast<int>(h);
    const int ok = has_alpha ? WebPPictureImportRGBA(&e.pic, pixels, static_cast<int>(w * 4))
                             : WebPPictureImportRGB(&e.pic, pixels, static_cast<int>(w * 3));
    if (!ok) return err(failure(e.pic.error_code));
    // The picture holds its own copy now; the canvas would only sit beside it while encoding.
    if (owned) *owned = PixelImage{};
    e.pic.writer = WebPMemoryWrite;
    e.pic.custom_ptr = &e.writer;
    // The encoder asks between its passes whether to go on; a called-off encode stops there.
    const cancel::Flag* flag = cancel::current();
    if (flag) {
        e.pic.user_data = const_cast<cancel::Flag*>(flag);
        e.pic.progress_hook = [](int, const WebPPicture* pic) {
            return cancel::raised(static_cast<const cancel::Flag*>(pic->user_data)) ? 0 : 1;
        };
    }
    if (!WebPEncode(&config, &e.pic)) {
        if (e.pic.error_code == VP8_ENC_ERROR_USER_ABORT) return err(std::string(cancel::kCancelledText));
        return err(failure(e.pic.error_code));
    }
    return ByteBuffer(e.writer.mem, e.writer.mem + e.writer.size);
}

}  // namespace

const char* webp_error_name(int code) {
    if (code < 0 || code > 11) return kWebpErrorNames[11];
    return kWebpErrorNames[code];
}

namespace detail {

Result<ByteBuffer> encode_webp_lossy(const PixelImage& image, std::uint8_t quality, void (*adjust)(WebPConfig&),
                                     PixelImage* owned) {
    if (image.layout != Layout::RGB8 && image.layout != Layout::RGBA8)
        return err("WebP 编码需要 8 位 RGB 或 RGBA 像素");
    WebPConfig config;
    if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75, WEBP_ENCODER_ABI_VERSION))
        return err("无法初始化 WebP 编码器");
    config.quality = static_cast<float>(std::max<int>(quality, 1));
    if (adjust) adjust(config);
    if (!WebPValidateConfig(&config)) return err(failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    return run(config, image.data.data(), image.layout == Layout::RGBA8, image.width, image.height, owned);
}

}  // namespace detail

Result<ByteBuffer> encode_webp_lossless(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return err("无法初始化 WebP 编码器");
    config.lossless = 1;
    // Without exact, libwebp rewrites the colour under alpha 0.
    config.exact = 1;
    if (!WebPValidateConfig(&config)) return err(failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    return run(config, rgba, true, width, height, nullptr);
}

}  // namespace quorvex::engine
