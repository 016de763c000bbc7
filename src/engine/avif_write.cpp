#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/pixel_view.h"
#include "engine/encode.h"
#include "engine/image_writers.h"

namespace quorvex::engine {

int avif_quantizer255(std::uint8_t quality) {
    const int q = quality == 0 ? 1 : std::min<int>(quality, 100);
    const float x = static_cast<float>(q) / 100.0f;
    float r;
    if (x >= 0.82f)
        r = (1.0f - x) * 2.6f;
    else if (x > 0.25f)
        r = 0.875f - 0.5f * x;
    else
        r = 1.0f - x;
    return std::clamp(static_cast<int>(std::round(255.0f * r)), 0, 255);
}

int avif_quantizer63(std::uint8_t quality) {
    // libavif 0.11 only has the 0..63 quantiser scale.
    return static_cast<int>(std::lround(avif_quantizer255(quality) * 63.0 / 255.0));
}

namespace {

struct AvifParts {
    avifImage* image = nullptr;
    avifEncoder* encoder = nullptr;
    avifRWData output = AVIF_DATA_EMPTY;
    ~AvifParts() {
        avifRWDataFree(&output);
        if (encoder) avifEncoderDestroy(encoder);
        if (image) avifImageDestroy(image);
    }
};

}  // namespace

Result<std::vector<std::uint8_t>> write_avif(const PixelImage& image, std::uint8_t quality) {
    if (image.width == 0 || image.height == 0) return err("AVIF writer: image has no pixels");
    PixelImage converted;
    const PixelImage* rgba = &as_rgba8(image, converted);
    AvifParts p;
    p.image = avifImageCreate(rgba->width, rgba->height, 8, AVIF_PIXEL_FORMAT_YUV444);
    if (!p.image) return err("AVIF writer: out of memory");
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, p.image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = const_cast<std::uint8_t*>(rgba->data.data());
    rgb.rowBytes = rgba->width * 4;
    avifResult res = avifImageRGBToYUV(p.image, &rgb);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    p.encoder = avifEncoderCreate();
    if (!p.encoder) return err("AVIF writer: out of memory");
    const int q = avif_quantizer63(quality);
    p.encoder->minQuantizer = p.encoder->maxQuantizer = q;
    p.encoder->minQuantizerAlpha = p.encoder->maxQuantizerAlpha = q;
    p.encoder->speed = 8;
    p.encoder->maxThreads = 1;
    res = avifEncoderWrite(p.encoder, p.image, &p.output);
    if (res != AVIF_RESULT_OK) return err(avifResultToString(res));
    return std::vector<std::uint8_t>(p.output.data, p.output.data + p.output.size);
}

}  // namespace quorvex::engine
