/*
 * Carries out the image compression commands, for stills and for animations, and writes their JSON
 * answers. A command reads its arguments, decodes base64 if the data came as text, and passes the
 * bytes to one of two payload functions with the same signature. The payload function checks the
 * input, settles its extension, runs compress_image and measures the output. The first error on
 * the way ends the command and becomes its answer.
 */
#include "engine/commands.h"

#include <algorithm>
#include <filesystem>

#include "common/base64.h"
#include "common/files.h"
#include "engine/animated_webp.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/probe.h"
#include "engine/compress.h"
#include "engine/formats.h"
#include "engine/recognise.h"
#include "engine/resize.h"
#include "engine/still.h"
#include "lib/commands.h"

namespace quorvex::engine {
namespace {

// A view only: the buffer must outlive it.
std::string_view as_text(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The input extension of the still-image commands: from the name, else from the content.
Result<std::string> still_input_extension(std::string_view file_name, const ByteBuffer& bytes) {
    // A known extension wins over the content: PNG bytes named photo.jpg count as jpg. The content
    // is examined only when the extension is missing or not listed.
    const std::string ext = lower_name_extension(file_name);
    // Spellings of one format collapse to one name, because the result is later compared with the
    // output's extension.
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return std::string("jpg");
    if (ext == "png" || ext == "apng") return std::string("png");
    for (const char* same : {"webp", "heic", "heif", "avif", "tiff", "gif", "svg", "bmp", "tif", "ico", "qoi", "tga",
                             "ppm", "pam"})
        if (ext == same) return ext;
    const auto format = recognise_format(bytes);
    if (!format) return err(kUnknownFormatText);
    // Fewer formats pass here than by name: a recognised format outside these four is refused when
    // the name does not help.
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
    const auto format = recognise_format(bytes);
    if (!format) return err(kUnknownFormatText);
    MemorySource src(bytes);
    return probe_format(*format, src);
}

// Takes ext before mime, while CompressResult holds mime first. Both are strings, so a swapped
// call would still compile.
CompressResult result_of(ByteBuffer out, std::string ext, std::string mime, Dimensions size, bool kept_original) {
    return CompressResult{std::move(out), std::move(mime), std::move(ext), size.width, size.height, kept_original};
}

// The answer's keys; `data` is what comes first (base64 or an address).
void write_result_fields(json::Writer& w, const CompressResult& r) {
    // Expects an object already begun with its data or url field, and closes it, so callers can
    // add nothing afterwards.
    w.field("mimeType", r.mimeType)
        .field("extension", r.extension)
        .field("width", r.width)
        .field("height", r.height)
        .field("keptOriginal", r.keptOriginal)
        .end_object();
}

}  // namespace

std::string lower_name_extension(std::string_view file_name) {
    auto ext = path_extension(std::filesystem::path(std::string(file_name)));
    if (!ext) return "";
    std::string out = *ext;
    // Lowers only ASCII A to Z whatever the locale, so the bytes of UTF-8 characters pass
    // unchanged.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

Result<ByteBuffer> decode_base64_argument(std::string_view text, std::string_view prefix) {
    auto decoded = base64::decode_strict(text);
    // The prefix lets the caller say which kind of data failed, ahead of the decoder's own reason.
    if (!decoded.ok()) return err(std::string(prefix) + decoded.error());
    return ByteBuffer(decoded->begin(), decoded->end());
}

std::string write_compress_result(const CompressResult& r) {
    json::Writer w;
    // Base64 turns 3 bytes into 4 characters, so a 3,000,000 byte image adds 4,000,000 characters
    // to the answer.
    w.begin_object().field("data", base64::encode(as_text(r.data)));
    write_result_fields(w, r);
    return std::move(w).take();
}

// Writes the address in place of the bytes; r.data is not used, so the caller must make the image
// available at `url`.
std::string write_compress_result_at(const CompressResult& r, std::string_view url) {
    json::Writer w;
    w.begin_object().field("url", url);
    write_result_fields(w, r);
    return std::move(w).take();
}

Result<ByteBuffer> read_image_file(const std::filesystem::path& path) {
    // The payload functions test the same limit again, as their bytes may not come from a file.
    return files::read_file_bytes_within(path, kInMemoryInputLimit, kInputTooLargeText);
}

Result<ByteBuffer> read_image_fd(int fd) { return files::read_fd_bytes_within(fd, kInMemoryInputLimit, kInputTooLargeText); }

Result<CompressResult> compress_image_payload(ByteBuffer bytes, std::string_view file_name,
                                              const QuickCompressSettings& settings) {
    // Empty input gets the same text as input over the limit.
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err(std::string(kInputTooLargeText));
    auto in_ext = still_input_extension(file_name, bytes);
    if (!in_ext.ok()) return err(in_ext.error());
    const WatcherSettings s = to_compression_settings(settings);
    auto out = compress_image(bytes, *in_ext, s);
    if (!out.ok()) return err(out.error());

    // Measured from the output when its header can be read. Otherwise the size is worked out from
    // the input's dimensions and the resize settings, and if those cannot be read either it keeps
    // its default; an unknown size does not fail the command.
    Dimensions size;
    if (auto d = image_dimensions(out->bytes, out->ext); d.ok()) {
        size = *d;
    } else if (auto in = image_dimensions(bytes, *in_ext); in.ok()) {
        const auto [w, h] = resize_target(in->width, in->height, resize_fields(s));
        size = {w, h};
    }
    // Must come before out->bytes is moved into the result. The extensions are compared first, so
    // the byte comparison is skipped when the format changed.
    const bool kept = out->ext == *in_ext && out->bytes == bytes;
    // The lookup takes a path, so a made-up name carries the extension: webp is looked up as
    // output.webp.
    std::string mime = mime_for_path("output." + out->ext);
    return result_of(std::move(out->bytes), out->ext, std::move(mime), size, kept);
}

Result<CompressResult> compress_animation_payload(ByteBuffer bytes, std::string_view file_name,
                                                  const QuickCompressSettings& settings) {
    if (bytes.empty() || bytes.size() > kInMemoryInputLimit) return err("动画图片为空或超过 256 MB");
    // Only the name decides here, with no look at the content: a GIF sent without an extension is
    // refused.
    const std::string ext = lower_name_extension(file_name);
    const WatcherSettings s = to_compression_settings(settings);
    if (ext == "webp") {
        // A WebP without several frames is turned away here rather than compressed as a still.
        if (!is_animated_webp(bytes)) return err("该 WebP 不包含多个动画帧");
        if (auto h = raster_header(bytes); !h.ok()) return err(h.error());
    } else if (ext == "gif") {
        // Opening reads the header; the first frame tells a file without image data.
        auto reader = gif::Reader::open(bytes);
        if (!reader.ok()) return err(reader.error());
        auto first = reader->next_frame();
        if (!first.ok()) return err(first.error());
        // Success with an empty value means the file ended before any image, which is different
        // from a decoding error.
        if (!*first) return err(gif::kNoImageText);
    } else {
        return err("当前原生动画编码仅接受 GIF 或动态 WebP");
    }
    auto out = compress_image(bytes, ext, s);
    if (!out.ok()) return err(out.error());
    // Unlike the still route, an output whose header cannot be read is an error, with no estimate
    // from the input.
    auto size = raster_header(out->bytes);
    if (!size.ok()) return err(size.error());
    const bool kept = out->ext == ext && out->bytes == bytes;
    // Any extension but webp is reported as GIF, which relies on compress_image giving one of the
    // two for animations.
    std::string mime = out->ext == "webp" ? "image/webp" : "image/gif";
    return result_of(std::move(out->bytes), out->ext, std::move(mime), *size, kept);
}

namespace {

using PayloadFn = Result<CompressResult> (*)(ByteBuffer, std::string_view, const QuickCompressSettings&);

shell::CommandResult answer(Result<CompressResult> r) {
    if (!r.ok()) return err(r.error());
    return shell::Answer::json_text(write_compress_result(*r));
}

shell::CommandResult run_data(const shell::Args& args, PayloadFn body) {
    QV_ARG(ByteBuffer, data, args.required<ByteBuffer>("data"));
    QV_ARG(std::string, name, args.required<std::string>("fileName"));
    QV_ARG(QuickCompressSettings, settings, read_quick_compress_settings(args));
    // Moved, since the payload function takes the buffer by value and a copy would hold the image
    // twice.
    return answer(body(std::move(data), name, settings));
}

shell::CommandResult run_base64(const shell::Args& args, PayloadFn body, std::string_view prefix) {
    QV_ARG(std::string, text, args.required<std::string>("data"));
    QV_ARG(std::string, name, args.required<std::string>("fileName"));
    QV_ARG(QuickCompressSettings, settings, read_quick_compress_settings(args));
    // Decoded only after the name and settings have been read, so a bad argument costs no
    // decoding.
    auto data = decode_base64_argument(text, prefix);
    if (!data.ok()) return err(data.error());
    text = {};
    return answer(body(std::move(*data), name, settings));
}

}  // namespace

// The data and base64 forms share one payload function, so the same image and settings take the
// same path; only the base64 form can fail with the prefixed decoding text.
QUORVEX_COMMAND(compress_image_data) { return run_data(args, compress_image_payload); }
QUORVEX_COMMAND(compress_image_base64) { return run_base64(args, compress_image_payload, "图片数据无法解码："); }
QUORVEX_COMMAND(compress_animation_data) { return run_data(args, compress_animation_payload); }
QUORVEX_COMMAND(compress_animation_base64) {
    return run_base64(args, compress_animation_payload, "动画数据无法解码：");
}

}  // namespace quorvex::engine
