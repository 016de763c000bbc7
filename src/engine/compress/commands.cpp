/*
 * Turns image bytes plus a file name into a compressed result with its type, dimensions and a flag
 * for untouched input. The plain commands check the input, pick its extension and hand over to
 * compress_image, then measure what came back. The watermark commands bypass compress_image: they
 * decode, resize, draw the mark and encode themselves, so their results are never flagged as the
 * original. Small writers at the end of that path turn a result into JSON, with either base64 data
 * or a URL first.
 */
#include "engine/compress/commands.h"

#include <algorithm>
#include <filesystem>

#include "apng/apng.h"
#include "common/base64.h"
#include "common/files.h"
#include "engine/animation/animated_webp.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/codec/formats.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/probe.h"
#include "engine/codec/recognise.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"
#include "engine/pixels/resize.h"
#include "engine/watermark/watermark_animation.h"
#include "engine/watermark/watermark_image.h"

namespace quorvex::engine {
namespace {

std::string_view as_text(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The input extension of the still-image commands: from the name, else from the content.
Result<std::string> still_input_extension(std::string_view file_name, const ByteBuffer& bytes) {
    // A known extension wins over the content: PNG bytes named "photo.jpg" are treated as "jpg".
    // Aliases collapse to one spelling, which matters later when input and output extensions are
    // compared.
    const std::string ext = lower_name_extension(file_name);
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return std::string("jpg");
    if (ext == "png" || ext == "apng") return std::string("png");
    for (const char* same : {"webp", "heic", "heif", "avif", "tiff", "gif", "svg", "bmp", "tif", "ico", "qoi", "tga",
                             "ppm", "pam"})
        if (ext == same) return ext;
    // Reached only when the name has no extension or an unlisted one; fewer formats are accepted
    // here than by name.
    const auto format = recognise_format(bytes);
    if (!format) return err(kUnknownFormatText);
    switch (*format) {
        case ImageFormat::Png: return std::string("png");
        case ImageFormat::Jpeg: return std::string("jpg");
        case ImageFormat::Gif: return std::string("gif");
        case ImageFormat::WebP: return std::string("webp");
        default: return err("当前原生编码不支持该图片格式");
    }
}

// The header of a raster image, its format taken from the content.
Result<Dimensions> raster_header(const ByteBuffer& bytes) {
    // The file name plays no part here, so a misnamed file is still measured by its real format.
    const auto format = recognise_format(bytes);
    if (!format) return err(kUnknownFormatText);
    MemorySource src(bytes);
    return probe_format(*format, src);
}

CompressResult result_of(ByteBuffer out, std::string ext, std::string mime, Dimensions size, bool kept_original) {
    return CompressResult{std::move(out), std::move(mime), std::move(ext), size.width, size.height, kept_original};
}

// The answer's keys; `data` is what comes first (base64 or an address).
void write_result_fields(json::Writer& w, const CompressResult& r) {
    // Closes the object that the caller opened, so a caller must write its own first field before
    // this and nothing after it.
    w.field("mimeType", r.mimeType)
        .field("extension", r.extension)
        .field("width", r.width)
        .field("height", r.height)
        .field("keptOriginal", r.keptOriginal)
        .end_object();
}

}  // namespace

// Folds only A to Z, so the result does not depend on the locale and other bytes pass unchanged:
// "Photo.JPG" gives "jpg".
std::string lower_name_extension(std::string_view file_name) {
    auto ext = path_extension(std::filesystem::path(std::string(file_name)));
    if (!ext) return "";
    std::string out = *ext;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

Result<ByteBuffer> decode_base64_argument(std::string_view text, std::string_view prefix) {
    auto decoded = base64::decode_strict(text);
    // The prefix lets each command say which argument was malformed.
    if (!decoded.ok()) return err(std::string(prefix) + decoded.error());
    return ByteBuffer(decoded->begin(), decoded->end());
}

std::string write_compress_result(const CompressResult& r) {
    json::Writer w;
    w.begin_object().field("data", base64::encode(as_text(r.data)));
    write_result_fields(w, r);
    return std::move(w).take();
}

std::string write_compress_result_at(const CompressResult& r, std::string_view url) {
    json::Writer w;
    w.begin_object().field("url", url);
    write_result_fields(w, r);
    return std::move(w).take();
}

Result<ByteBuffer> read_image_file(const std::filesystem::path& path) {
    return files::read_file_bytes_within(path, kInMemoryInputLimit, kInputTooLargeText);
}

Result<ByteBuffer> read_image_fd(int fd) { return files::read_fd_bytes_within(fd, kInMemoryInputLimit, kInputTooLargeText); }

Result<CompressResult> compress_image_payload(ByteBuffer bytes, std::string_view file_name,
                                              const QuickCompressSettings& settings) {
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err(std::string(kInputTooLargeText));
    auto in_ext = still_input_extension(file_name, bytes);
    if (!in_ext.ok()) return err(in_ext.error());
    const WatcherSettings s = to_compression_settings(settings);
    // The input is not moved away, because its dimensions and bytes are still needed below.
    auto out = compress_image(bytes, *in_ext, s);
    if (!out.ok()) return err(out.error());

    Dimensions size;
    // The encoded output is measured first. If its header cannot be read, the size is computed
    // from the input and the resize settings; if that fails too, the answer carries 0 by 0 rather
    // than an error.
    if (auto d = image_dimensions(out->bytes, out->ext); d.ok()) {
        size = *d;
    } else if (auto in = image_dimensions(bytes, *in_ext); in.ok()) {
        const auto [w, h] = resize_target(in->width, in->height, resize_fields(s));
        size = {w, h};
    }
    // Kept means byte for byte the same under the same extension; a re-encode that happens to have
    // equal length does not count.
    const bool kept = out->ext == *in_ext && out->bytes == bytes;
    std::string mime = mime_for_path("output." + out->ext);
    return result_of(std::move(out->bytes), out->ext, std::move(mime), size, kept);
}

Result<CompressResult> compress_animation_payload(ByteBuffer bytes, std::string_view file_name,
                                                  const QuickCompressSettings& settings) {
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err("动画图片为空或超过 256 MB");
    // The extension comes from the name alone, with no fallback to the content as for still
    // images, so a nameless animation is refused.
    const std::string ext = lower_name_extension(file_name);
    const WatcherSettings s = to_compression_settings(settings);
    if (ext == "webp") {
        // A single-frame WebP is turned away here instead of being treated as a still image.
        if (!is_animated_webp(bytes)) return err("该 WebP 不包含多个动画帧");
        if (auto h = raster_header(bytes); !h.ok()) return err(h.error());
    } else if (ext == "gif") {
        // Opening reads the header; the first frame tells a file without image data.
        auto reader = gif::Reader::open(bytes);
        if (!reader.ok()) return err(reader.error());
        auto first = reader->next_frame();
        if (!first.ok()) return err(first.error());
        if (!*first) return err(gif::kNoImageText);
    } else {
        return err("当前原生动画编码仅接受 GIF 或动态 WebP");
    }
    auto out = compress_image(bytes, ext, s);
    if (!out.ok()) return err(out.error());
    // Unlike the still-image command, an output whose header cannot be read is an error here.
    auto size = raster_header(out->bytes);
    if (!size.ok()) return err(size.error());
    // Compared before out->bytes is moved into the result; after the move the comparison would be
    // meaningless.
    const bool kept = out->ext == ext && out->bytes == bytes;
    std::string mime = out->ext == "webp" ? "image/webp" : "image/gif";
    return result_of(std::move(out->bytes), out->ext, std::move(mime), *size, kept);
}

namespace {

// Still-image sources this command accepts: by name, else by content.
Result<std::string> watermark_input_extension(std::string_view file_name, const ByteBuffer& bytes) {
    // Only the names listed here are taken at their word. Any other extension, such as "gif" or
    // "bmp", is ignored and the content decides, so PNG bytes named "a.bmp" are accepted as "png"
    // while a real GIF is refused.
    const std::string ext = lower_name_extension(file_name);
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return std::string("jpg");
    if (ext == "png" || ext == "webp" || ext == "heic" || ext == "heif") return ext;
    const auto format = recognise_format(bytes);
    if (!format) return err(kUnknownFormatText);
    switch (*format) {
        case ImageFormat::Png: return std::string("png");
        case ImageFormat::Jpeg: return std::string("jpg");
        case ImageFormat::WebP: return std::string("webp");
        default: return err("图片水印暂不支持该原图格式");
    }
}

// Formats outside these three, such as "avif", are labelled as generic binary data.
std::string watermark_mime(const std::string& ext) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    return "application/octet-stream";
}

}  // namespace

Result<CompressResult> compress_image_with_watermark_payload(ByteBuffer bytes, std::string_view file_name,
                                                             const QuickCompressSettings& settings,
                                                             const NativeImageWatermark& mark) {
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err("图片为空或超过 256 MB");
    auto in_ext = watermark_input_extension(file_name, bytes);
    if (!in_ext.ok()) return err(in_ext.error());
    if (*in_ext == "webp" && is_animated_webp(bytes))
        return err("动态 WebP 暂不支持图片水印；已停止处理以避免动画被压成静态图");
    // Tested on the content whatever the extension says, since an APNG usually carries the plain
    // "png" name. Decoding it as a still would drop the animation.
    if (apng::is_apng(bytes)) return err("APNG 暂不支持水印 / APNG watermarking is not supported");
    const WatcherSettings s = to_compression_settings(settings);
    auto image = decode_image_bytes(bytes);
    if (!image.ok()) return err(image.error());
    // Frees the encoded input before the resize and encode steps, which hold whole decoded images.
    bytes = {};
    // Resizing comes before the mark, so the mark is laid out for the final dimensions and is not
    // scaled along with the picture.
    const auto [w, h] = resize_target(image->width, image->height, resize_fields(s));
    auto resized = resize_image(std::move(*image), w, h);
    if (!resized.ok()) return err(resized.error());
    auto marked = apply_image_watermark(*resized, mark);
    if (!marked.ok()) return err(marked.error());
    *resized = {};

    std::string out_ext;
    // With "keep", HEIC and HEIF sources are written as WebP; other sources keep their own format.
    if (s.format == "keep")
        out_ext = *in_ext == "heic" || *in_ext == "heif" ? "webp" : *in_ext;
    else
        out_ext = extension_for_mime("image.png", s.format);
    // Lossless mode ignores the quality setting and asks the encoder for 100.
    const std::uint8_t quality = s.mode == "lossless" ? 100 : s.quality;
    auto encoded = encode_image(*marked, out_ext, quality);
    if (!encoded.ok()) return err(encoded.error());
    return CompressResult{std::move(*encoded), watermark_mime(out_ext), out_ext, w, h, false};
}

Result<CompressResult> compress_animation_with_watermark_payload(ByteBuffer bytes, std::string_view file_name,
                                                                 const QuickCompressSettings& settings,
                                                                 const NativeAnimationWatermark& mark) {
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err("动画图片为空或超过 256 MB");
    const std::string ext = lower_name_extension(file_name);
    const WatcherSettings s = to_compression_settings(settings);
    const std::uint8_t q = gif_quality_for_mode(s);
    ByteBuffer out;
    std::string out_ext;
    std::uint32_t W = 0, H = 0;
    if (ext == "gif") {
        // Formats are refused before any frame is decoded.
        if (s.format != "keep" && s.format != "image/gif" && s.format != "image/webp")
            return err("GIF 添加水印后只能输出 GIF 或 WebP");
        auto reader = gif::Reader::open(bytes);
        if (!reader.ok()) return err(reader.error());
        // Reading one frame rejects a GIF with a valid header but no image data before the mark is
        // prepared. The frame itself is not used; the encoders below start again from bytes.
        auto first = reader->next_frame();
        if (!first.ok()) return err(first.error());
        if (!*first) return err(gif::kNoImageText);
        // The logical screen sets the size, not the first frame, because a GIF frame may cover
        // only part of the screen.
        std::tie(W, H) = resize_target(reader->screen_width(), reader->screen_height(), resize_fields(s));
        // The mark is prepared once for the target size and then reused for the frames.
        auto prepared = prepare_animation_watermark(mark, W, H);
        if (!prepared.ok()) return err(prepared.error());
        auto encoded = s.format == "image/webp" ? watermark_gif_to_webp(bytes, W, H, q, *prepared)
                                                : watermark_gif_frames(bytes, W, H, q, *prepared);
        if (!encoded.ok()) return err(encoded.error());
        out = std::move(*encoded);
        out_ext = s.format == "image/webp" ? "webp" : "gif";
    } else if (ext == "webp") {
        if (!is_animated_webp(bytes)) return err("该 WebP 不包含多个动画帧");
        if (s.format != "keep" && s.format != "image/webp") return err("动态 WebP 添加水印后只能输出 WebP");
        auto anim = decode_animated_webp(bytes);
        if (!anim.ok()) return err(anim.error());
        // The decoded frames replace the input from here on, so the encoded bytes need not stay in
        // memory.
        bytes = {};
        // The first frame stands for the size of the whole animation, so this relies on a
        // successful decode giving at least one frame.
        std::tie(W, H) = resize_target(anim->frames[0].image.width, anim->frames[0].image.height, resize_fields(s));
        auto prepared = prepare_animation_watermark(mark, W, H);
        if (!prepared.ok()) return err(prepared.error());
        // The callback draws on a frame in place and refers to prepared, which must therefore live
        // until the encode returns.
        auto encoded = encode_animated_webp(*anim, W, H, q, [&](PixelImage& frame) { apply_frame_watermark(frame, *prepared); });
        if (!encoded.ok()) return err(encoded.error());
        out = std::move(*encoded);
        out_ext = "webp";
    } else {
        return err("当前原生动图水印仅接受 GIF 或动态 WebP");
    }
    // W and H are the requested target size, not measured from the encoded output as in the
    // command without a watermark.
    return CompressResult{std::move(out), out_ext == "webp" ? "image/webp" : "image/gif", out_ext, W, H, false};
}


}  // namespace quorvex::engine
