/*
 * Reads AVIF through libavif by two routes. Probing pulls bytes from a ByteSource through a read
 * callback and stops once the container is parsed; decoding works from bytes in memory and goes on
 * to convert the first image to RGB. Both report the container's rotation and mirror as an
 * orientation value and leave the pixels unturned. The decoder's image is read only after a
 * successful parse, and its owner destroys it on each way out.
 */
#include "engine/codec/avif_read.h"

#include <string>
#include <vector>

#include <avif/avif.h>

#include "engine/codec/exif.h"

namespace quorvex::engine {

namespace {

// `io` has to stay the first member: libavif passes back the avifIO pointer it was given, and
// on_read casts that to the whole struct.
struct SourceIo {
    avifIO io{};
    ByteSource* src = nullptr;
    std::vector<std::uint8_t> buffer;
};

avifResult on_read(avifIO* io, uint32_t flags, uint64_t offset, size_t size, avifROData* out) {
    auto* s = reinterpret_cast<SourceIo*>(io);
    if (flags != 0) return AVIF_RESULT_IO_ERROR;
    if (offset > s->src->size()) return AVIF_RESULT_IO_ERROR;
    // Near the end the read is shortened: 64 bytes asked at offset 90 of a 100-byte source give
    // 10. An offset equal to the size gives an empty read and no error.
    size = static_cast<size_t>(std::min<std::uint64_t>(size, s->src->size() - offset));
    s->buffer.resize(size);
    auto got = s->src->read_at(offset, s->buffer.data(), size);
    if (!got) return AVIF_RESULT_IO_ERROR;
    // The library gets a pointer into `buffer`, which the next read overwrites; hence `persistent`
    // is false in probe_avif.
    out->data = s->buffer.data();
    out->size = *got;
    return AVIF_RESULT_OK;
}

struct Decoder {
    avifDecoder* d = avifDecoderCreate();
    ~Decoder() {
        if (d) avifDecoderDestroy(d);
    }
};

std::string avif_error(avifResult r, const avifDecoder* d) {
    std::string text = avifResultToString(r);
    if (d && d->diag.error[0]) text += std::string(": ") + d->diag.error;
    return text;
}

std::optional<int> transform_orientation(const avifImage* image) {
    // Zero is a real mirror mode, so a missing mirror is passed as -1.
    const int quarters = (image->transformFlags & AVIF_TRANSFORM_IROT) ? image->irot.angle & 3 : 0;
    const int mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) ? image->imir.mode & 1 : -1;
    if (quarters == 0 && mirror < 0) return std::nullopt;
    return orientation_from_rotation_mirror(quarters, mirror);
}

}  // namespace

Result<Dimensions> probe_avif(ByteSource& src, std::optional<int>* orientation) {
    SourceIo io;
    io.io.read = on_read;
    io.io.sizeHint = src.size();
    io.io.persistent = AVIF_FALSE;
    io.src = &src;
    // Declared after `io`, so the decoder is destroyed while the reader it points to still exists.
    Decoder dec;
    if (!dec.d) return err("AVIF decoder could not be created");
    avifDecoderSetIO(dec.d, &io.io);
    const avifResult r = avifDecoderParse(dec.d);
    if (r != AVIF_RESULT_OK) return err(avif_error(r, dec.d));
    if (orientation) *orientation = transform_orientation(dec.d->image);
    return checked_dimensions(dec.d->image->width, dec.d->image->height);
}

Result<RasterImage> decode_avif(Bytes bytes) {
    Decoder dec;
    if (!dec.d) return err("AVIF decoder could not be created");
    dec.d->maxThreads = 1;
    avifResult r = avifDecoderSetIOMemory(dec.d, bytes.data(), bytes.size());
    if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec.d);
    if (r != AVIF_RESULT_OK) return err(avif_error(r, dec.d));
    avifImage* image = dec.d->image;
    const bool alpha = dec.d->alphaPresent;
    const bool deep = image->depth > 8;
    const Layout layout = deep ? (alpha ? Layout::RGBA16 : Layout::RGB16) : (alpha ? Layout::RGBA8 : Layout::RGB8);
    // The parsed header is enough to refuse an oversized image before any AV1 data is decoded.
    QV_TRY(check_decode_size(image->width, image->height, layout));
    r = avifDecoderNextImage(dec.d);
    if (r != AVIF_RESULT_OK) return err(avif_error(r, dec.d));
    image = dec.d->image;
    auto out = allocate_image(image->width, image->height, layout);
    if (!out) return err(out.error());
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    // Deep samples are scaled to the full 16 bits, so a 10-bit 1023 becomes 65535.
    rgb.depth = deep ? 16 : 8;
    rgb.pixels = out->data.data();
    rgb.rowBytes = static_cast<uint32_t>(out->row_bytes());
    r = avifImageYUVToRGB(image, &rgb);
    if (r != AVIF_RESULT_OK) return err(avif_error(r, dec.d));
    RasterImage res;
    res.orientation = transform_orientation(image);
    // An ICC profile takes precedence; the coded primaries and transfer are passed on only without
    // one.
    if (image->icc.size > 0) res.colour.icc.assign(image->icc.data, image->icc.data + image->icc.size);
    else res.colour.coded = CodedColour{image->colorPrimaries, image->transferCharacteristics};
    res.image = std::move(*out);
    return res;
}

}  // namespace quorvex::engine
