#include "engine/compress/still.h"

#include <algorithm>

#include "common/cancel.h"
#include "common/memory_reuse.h"
#include "engine/animation/animated_webp.h"
#include "engine/codec/avif_rows.h"
#include "engine/codec/avif_setup.h"
#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "engine/codec/jpeg_recompress.h"
#include "engine/codec/webp_rows.h"
#include "engine/compress/animation_routes.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine {

std::optional<std::uint8_t> band_quality(std::string_view mode, std::uint8_t q) {
    auto clamp = [q](int lo, int hi) { return static_cast<std::uint8_t>(std::clamp<int>(q, lo, hi)); };
    if (mode == "auto") return clamp(78, 90);
    if (mode == "balanced") return clamp(72, 82);
    if (mode == "lossless") return clamp(88, 92);
    if (mode == "small") return clamp(1, 48);
    return std::nullopt;
}

bool accepted_auto(std::uint64_t n, std::uint64_t input) {
    if (n >= input) return false;
    const std::uint64_t saving = input - n;
    if (saving < (input < 32768 ? 96u : 256u)) return false;
    if (input > UINT64_MAX / 98) return true;  // L x 98 does not fit: the condition counts as met
    return static_cast<unsigned __int128>(n) * 100 <= static_cast<unsigned __int128>(input) * 98;
}

bool accepted(std::string_view mode, std::uint64_t n, std::uint64_t input) {
    return mode == "auto" ? accepted_auto(n, input) : n < input;
}

std::vector<std::uint8_t> quality_ladder(std::uint8_t q) {
    std::vector<std::uint8_t> out;
    for (int d : {4, 8, 14, 22, 32, 44, 58, 72, 99}) {
        const auto v = static_cast<std::uint8_t>(std::max(int(q) - d, 1));
        if (v < q && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

ResizeFields resize_fields(const WatcherSettings& s) {
    return ResizeFields{s.resize, s.resizeMode, s.maxWidth, s.maxHeight, s.scale};
}

std::string manual_extension(const std::string& ext, const WatcherSettings& s) {
    if (s.format == "keep") return (ext == "heic" || ext == "heif") ? "webp" : ext;
    return extension_for_mime("image.png", s.format);
}

bool is_jpeg_extension(std::string_view ext) { return ext == "jpg" || ext == "jpeg" || ext == "jfif"; }

namespace {

CompressOutput keep_input(ByteBuffer& bytes, std::string& ext) { return {std::move(bytes), std::move(ext)}; }

Result<CompressOutput> preset_keep(ByteBuffer& bytes, std::string& ext, const WatcherSettings& s, std::uint8_t q,
                                   const PixelImage& resized, bool same_size, const EncodeFn& encode) {
    const bool transparency = has_transparency(resized);
    const auto names = candidate_list(ext, transparency);
    CandidateContext ctx;
    ctx.mode = s.mode;
    ctx.band_quality = q;
    ctx.pixels = std::uint64_t(resized.width) * resized.height;
    ctx.image = &resized;
    ctx.encode = encode;
    auto outcomes = use_parallel_runner(names.size(), ctx.pixels) ? run_candidates_parallel(names, ctx)
                                                                  : run_candidates_sequential(names, ctx);
    if (!outcomes.ok()) return err(outcomes.error());
    auto best = pick_smallest_candidate(std::move(*outcomes));
    if (!best) return err(kNoCandidateResult);
    if (s.preventLarger && same_size && !accepted(s.mode, best->bytes.size(), bytes.size())) {
        return keep_input(bytes, ext);
    }
    return CompressOutput{std::move(best->bytes), std::move(best->ext)};
}

// JPEG to AVIF: the input is let go before encoding when nothing compares against it, so a
// batch's peak holds only the encoders' memory.
std::optional<Result<ByteBuffer>> avif_rows(ByteBuffer& bytes, const WatcherSettings& s) {
    auto yuv = jpeg_to_avif_yuv(bytes, resize_fields(s));
    if (!yuv) return std::nullopt;
    if (!yuv->ok()) return Result<ByteBuffer>(err(yuv->error()));
    if (!s.preventLarger) ByteBuffer().swap(bytes);
    return avif::encode(yuv->value().get(), s.quality);
}

// JPEG to lossy WebP, the input let go before encoding as for AVIF.
std::optional<Result<ByteBuffer>> webp_rows(ByteBuffer& bytes, const WatcherSettings& s) {
    if (s.quality >= 100) return std::nullopt;
    auto config = webp::lossy_config(s.quality, nullptr);
    if (!config.ok() || !webp::codes_imported_yuv(*config)) return std::nullopt;
    auto picture = jpeg_to_webp_yuv(bytes, resize_fields(s));
    if (!picture) return std::nullopt;
    if (!picture->ok()) return Result<ByteBuffer>(err(picture->error()));
    if (!s.preventLarger) ByteBuffer().swap(bytes);
    return webp::encode(*config, *picture->value());
}

// The manual path for JPEG in and JPEG, WebP or AVIF out at the same size, without the whole
// decoded image; nullopt sends the input down the general path.
std::optional<Result<CompressOutput>> manual_rows(ByteBuffer& bytes, std::string& ext, const WatcherSettings& s,
                                                  const EncodeFn& encode) {
    if (band_quality(s.mode, s.quality) || !is_default_encoder(encode)) return std::nullopt;
    std::string out_ext = manual_extension(ext, s);
    std::optional<Result<ByteBuffer>> encoded;
    if (is_jpeg_extension(out_ext))
        encoded = recompress_jpeg_rows(bytes, resize_fields(s), s.quality);
    else if (out_ext == "avif")
        encoded = avif_rows(bytes, s);
    else if (out_ext == "webp")
        encoded = webp_rows(bytes, s);
    if (!encoded) return std::nullopt;
    if (!encoded->ok()) return Result<CompressOutput>(err(encoded->error()));
    if (!s.preventLarger || (*encoded)->size() < bytes.size())
        return Result<CompressOutput>(CompressOutput{std::move(**encoded), std::move(out_ext)});
    return Result<CompressOutput>(keep_input(bytes, ext));
}

// One encode of an image nothing reads afterwards: the default encoder may let its pixels go
// as soon as it holds its own copy of them.
Result<ByteBuffer> encode_last(PixelImage& image, std::string_view ext, std::uint8_t quality,
                               const EncodeFn& encode) {
    if (is_default_encoder(encode)) return encode_image_consuming(std::move(image), ext, quality);
    return encode(image, ext, quality);
}

Result<CompressOutput> manual(ByteBuffer& bytes, std::string& ext, const WatcherSettings& s,
                              PixelImage& resized, bool same_size, const EncodeFn& encode) {
    const std::string out_ext = manual_extension(ext, s);
    // Only a resized image that came out larger is encoded again, at lower qualities.
    auto encoded = s.preventLarger && !same_size ? encode(resized, out_ext, s.quality)
                                                 : encode_last(resized, out_ext, s.quality, encode);
    if (!encoded.ok()) return err(encoded.error());
    if (!s.preventLarger || encoded->size() < bytes.size()) return CompressOutput{std::move(*encoded), out_ext};
    if (same_size) return keep_input(bytes, ext);
    // Resized: lower qualities may get under the input; a resized image is never replaced
    // by the unresized input.
    ByteBuffer smallest = std::move(*encoded);
    for (std::uint8_t q : quality_ladder(s.quality)) {
        if (cancel::requested()) return err(std::string(cancel::kCancelledText));
        auto again = encode(resized, out_ext, q);
        if (!again.ok()) return err(again.error());
        if (again->size() < bytes.size()) return CompressOutput{std::move(*again), out_ext};
        if (again->size() < smallest.size()) smallest = std::move(*again);
    }
    return CompressOutput{std::move(smallest), out_ext};
}

}  // namespace

Result<CompressOutput> compress_raster(ByteBuffer bytes, std::string ext, const WatcherSettings& s,
                                       const EncodeFn& encode) {
    if (ext == "gif" && (s.format == "keep" || s.format == "image/webp" || s.format == "image/gif")) {
        memory::reuse_large_blocks();
        return gif_route(std::move(bytes), s);
    }
    if (ext == "webp" && is_animated_webp(bytes)) {
        memory::reuse_large_blocks();
        return animated_webp_route(std::move(bytes), s);
    }
    // Rows stream from decoder to encoder: no block large enough to be worth keeping. Kept
    // blocks stay with the thread that freed them, so a batch of such images would hold
    // every worker's largest buffers at once.
    if (auto rows = manual_rows(bytes, ext, s, encode)) return std::move(*rows);
    memory::reuse_large_blocks();

    auto image = decode_image_bytes(bytes, ext);
    if (!image.ok()) return err(image.error());
    // Only a comparison with the input reads it again.
    if (!s.preventLarger) ByteBuffer().swap(bytes);
    const std::uint32_t w = image->width, h = image->height;
    const auto [tw, th] = resize_target(w, h, resize_fields(s));
    const bool same_size = tw == w && th == h;
    auto resized = resize_image(std::move(*image), tw, th);
    if (!resized.ok()) return err(resized.error());

    const auto band = band_quality(s.mode, s.quality);
    if (!band) return manual(bytes, ext, s, *resized, same_size, encode);
    if (s.format == "keep") return preset_keep(bytes, ext, s, *band, *resized, same_size, encode);

    const std::string out_ext = extension_for_mime("image.png", s.format);
    auto encoded = encode_last(*resized, out_ext, s.mode == "lossless" ? 100 : *band, encode);
    if (!encoded.ok()) return err(encoded.error());
    if (s.preventLarger && same_size && encoded->size() >= bytes.size()) return keep_input(bytes, ext);
    return CompressOutput{std::move(*encoded), out_ext};
}

}  // namespace quorvex::engine
