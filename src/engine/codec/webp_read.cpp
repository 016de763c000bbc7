/*
 * Reads WebP in two separate ways. The header route parses at most 30 bytes from a ByteSource by
 * fixed offsets and gives layout, flags and size without libwebp. The decode route hands the whole
 * file to libwebp: features first, then the metadata chunks, then either the first animation frame
 * or the still pixels. Metadata goes into the same RasterImage as the pixels, and the orientation
 * is only recorded there, not applied.
 */
#include "engine/codec/webp_read.h"

#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "engine/codec/exif.h"

namespace quorvex::engine {

Result<WebpHeader> read_webp_header(ByteSource& src) {
    constexpr const char* kTruncated = "WebP header is truncated";
    std::uint8_t b[30];
    // 12 bytes of RIFF header plus the first chunk's tag and length. The later reads continue at
    // 20, so indexes into b equal file offsets.
    QV_TRY(src.read_exact(0, b, 20, kTruncated));
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0)
        return err("Not a WebP file: bad signature");
    WebpHeader h;
    // Starts as the error for an unknown tag; a matching branch replaces it with the size or with
    // the error of checked_dimensions.
    Result<Dimensions> size = err("WebP file has an unknown first chunk");
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
        QV_TRY(src.read_exact(20, b + 20, 10, kTruncated));
        if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return err("WebP VP8 frame header is invalid");
        // The top two bits of each field are a scaling hint, so the mask keeps 14 bits: 0x4280
        // gives 640. Unlike the other layouts, the size is stored without subtracting one.
        size = checked_dimensions(le16(b + 26) & 0x3fff, le16(b + 28) & 0x3fff);
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        QV_TRY(src.read_exact(20, b + 20, 5, kTruncated));
        if (b[20] != 0x2f) return err("WebP lossless header is invalid");
        const std::uint32_t bits = le32(b + 21);
        h.layout = WebpHeader::Layout::Lossless;
        // Width minus one sits in the low 14 bits and height minus one in the next 14: 7848575 is
        // 479 << 14 | 639, so 640 x 480.
        size = checked_dimensions((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    } else if (std::memcmp(b + 12, "VP8X", 4) == 0) {
        QV_TRY(src.read_exact(20, b + 20, 10, kTruncated));
        // Canvas sides are 24-bit little-endian, also minus one: bytes 7F 02 00 are 639, so 640.
        const std::uint32_t w = b[24] | b[25] << 8 | b[26] << 16;
        const std::uint32_t ht = b[27] | b[28] << 8 | b[29] << 16;
        h.layout = WebpHeader::Layout::Extended;
        h.flags = b[20];
        size = checked_dimensions(std::uint64_t{w} + 1, std::uint64_t{ht} + 1);
    }
    if (!size) return err(size.error());
    h.size = *size;
    return h;
}

Result<Dimensions> probe_webp(ByteSource& src) {
    auto h = read_webp_header(src);
    if (!h) return err(h.error());
    return h->size;
}

namespace {

const char* status_text(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoding failed: out of memory";
        case VP8_STATUS_INVALID_PARAM: return "WebP decoding failed: invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "WebP decoding failed: bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP decoding failed: unsupported feature";
        case VP8_STATUS_SUSPENDED: return "WebP decoding failed: suspended";
        case VP8_STATUS_USER_ABORT: return "WebP decoding failed: user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP decoding failed: not enough data";
        default: return "WebP decoding failed";
    }
}

// The orientation of the EXIF chunk and the profile of the ICCP chunk.
void read_chunks(Bytes bytes, RasterImage& r) {
    // Borrows the file's bytes, which must outlive the demuxer. Metadata is optional: if demuxing
    // fails, r keeps its defaults and decoding goes on.
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return;
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
        r.orientation = orientation_from_exif(Bytes(it.chunk.bytes, it.chunk.size));
        WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
        // Copied, because the chunk points into the input, which the result may outlive.
        r.colour.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
}

Result<PixelImage> first_animation_frame(Bytes bytes, int width, int height) {
    // Comes before the decoder is created, since that allocates whole canvases.
    QV_TRY(check_decode_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), Layout::RGBA8));
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return err("WebP animation decoder is unavailable");
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return err("WebP animation could not be parsed");
    // Frees the decoder on every return below. It also owns buf, so the pixels must be copied out
    // before this runs.
    struct Closer {
        WebPAnimDecoder* d;
        ~Closer() { WebPAnimDecoderDelete(d); }
    } closer{dec};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec, &info)) return err("WebP animation could not be parsed");
    std::uint8_t* buf = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &buf, &timestamp) || !buf)
        return err("WebP animation frame could not be decoded");
    auto img = allocate_image(info.canvas_width, info.canvas_height, Layout::RGBA8);
    if (!img) return err(img.error());
    // buf is the whole canvas with the frame drawn on it, not just the frame's rectangle, and its
    // rows are packed: 100 x 50 is 20000 bytes.
    std::memcpy(img->data.data(), buf, img->data.size());
    return img;
}

}  // namespace

Result<RasterImage> decode_webp(Bytes bytes) {
    WebPBitstreamFeatures f;
    const VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f);
    if (st != VP8_STATUS_OK) return err(status_text(st));
    RasterImage r;
    // Done before the branch so that animated and still results both carry orientation and
    // profile.
    read_chunks(bytes, r);
    if (f.has_animation) {
        auto img = first_animation_frame(bytes, f.width, f.height);
        if (!img) return err(img.error());
        r.image = std::move(*img);
        return r;
    }
    const Layout layout = f.has_alpha ? Layout::RGBA8 : Layout::RGB8;
    auto img = allocate_image(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), layout);
    if (!img) return err(img.error());
    const int stride = static_cast<int>(img->row_bytes());
    // On success this points into img's own buffer, so it serves only as a null test and must not
    // be freed.
    const std::uint8_t* ok =
        f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img->data.data(), img->data.size(), stride)
                    : WebPDecodeRGBInto(bytes.data(), bytes.size(), img->data.data(), img->data.size(), stride);
    if (!ok) return err("WebP image could not be decoded");
    r.image = std::move(*img);
    return r;
}

}  // namespace quorvex::engine
