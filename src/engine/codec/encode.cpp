/*
 * Turns one in-memory image into a finished file by dispatching on the output extension. Both
 * public entry points go through encode_any and differ in one argument: a null `owned` leaves the
 * caller's image alone, a non-null one lets the PNG and WebP branches empty it early. An extension
 * that matches no branch, including one in capitals, ends in an error.
 */
#include "engine/codec/encode.h"

#include <string>

#include "engine/codec/image_writers.h"
#include "engine/pixels/pixel_view.h"

namespace quorvex::engine {

namespace {

Result<ByteBuffer> encode_webp(const PixelImage& image, std::uint8_t quality, PixelImage* owned) {
    if (image.width < 1 || image.width > 16383 || image.height < 1 || image.height > 16383)
        return err("WebP 每条边必须为 1–16383 像素，请缩小尺寸或选择 PNG/JPEG");
    PixelImage storage;
    if (quality >= 100) {
        const PixelImage& rgba = as_rgba8(image, storage);
        return encode_webp_lossless(rgba.data.data(), rgba.width, rgba.height);
    }
    // Lossy coding takes RGB as it is: an opaque photo needs no RGBA copy.
    const PixelImage& pixels = image.layout == Layout::RGB8 ? image : as_rgba8(image, storage);
    // True when the pixels were converted into `storage`, so the source can be dropped before
    // encoding. `pixels` does not refer to it, and the encoder is then given `storage` to empty
    // instead.
    if (owned && &pixels == &storage) {
        *owned = PixelImage{};
        owned = &storage;
    }
    return detail::encode_webp_lossy(pixels, quality, nullptr, owned);
}

// `owned` is null or `image` itself, which the encoders may empty early.
Result<ByteBuffer> encode_any(const PixelImage& image, std::string_view ext, std::uint8_t quality,
                              PixelImage* owned) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return write_jpeg(image, quality);
    if (ext == "png") {
        png::VectorSink sink;
        QV_TRY(write_png_image(sink, image, quality, owned));
        return std::move(sink.bytes);
    }
    if (ext == "webp") return encode_webp(image, quality, owned);
    if (ext == "avif") return write_avif(image, quality);
    if (ext == "ico") return write_ico(image);
    if (ext == "ppm") return write_ppm(image);
    if (ext == "pam") return write_pam(image);
    if (ext == "gif") return write_gif(image);
    if (ext == "bmp") return write_bmp(image);
    if (ext == "tif" || ext == "tiff") return write_tiff(image);
    if (ext == "qoi") return write_qoi(image);
    if (ext == "tga") return write_tga(image);
    return err("自动监测暂不支持编码 ." + std::string(ext));
}

}  // namespace

Result<ByteBuffer> encode_image(const PixelImage& image, std::string_view ext, std::uint8_t quality) {
    return encode_any(image, ext, quality, nullptr);
}

Result<ByteBuffer> encode_image_consuming(PixelImage&& image, std::string_view ext, std::uint8_t quality) {
    auto encoded = encode_any(image, ext, quality, &image);
    // Most branches ignore `owned`, and an encoder can fail before emptying it; clearing here
    // leaves the image empty on those paths too.
    image = PixelImage{};
    return encoded;
}

}  // namespace quorvex::engine
