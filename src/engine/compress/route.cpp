/*
 * Chooses how one image in memory is compressed and runs that road. compress_image tries its cases
 * in a fixed order: APNG content, SVG text, animated WebP to GIF, animations with a byte budget,
 * and last the still branch, which also takes GIF and animated WebP input without a budget. The
 * buffer is moved into the chosen road, so the tests that look at it come before that call.
 */
#include <utility>

#include "animation_size/gif_frames.h"
#include "apng/apng.h"
#include "common/memory_reuse.h"
#include "engine/animation/animated_webp.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/recognise.h"
#include "engine/compress/animation_routes.h"
#include "engine/compress/apng_route.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"
#include "engine/compress/target_search.h"
#include "engine/pixels/resize.h"
#include "svg_input/svg_text.h"

namespace quorvex::engine {

// Lossless is tested first, so it overrides a target size. A target of 300 gives 307200 bytes;
// without a target, auto, balanced and small get 512000 and manual gets 0. Widening before the
// multiplication keeps targets from 4194304 up from wrapping at 32 bits.
std::uint64_t animation_budget(const WatcherSettings& s) {
    if (s.mode == "lossless") return 0;
    if (s.targetSizeKb > 0) return std::uint64_t(s.targetSizeKb) * 1024;
    if (s.mode == "auto" || s.mode == "balanced" || s.mode == "small") return 512000;
    return 0;
}

namespace {

Result<CompressOutput> animation_branch(ByteBuffer bytes, std::string ext, const WatcherSettings& s,
                                        std::uint64_t budget) {
    if (s.format != "keep" && s.format != "image/webp" && s.format != "image/gif") {
        return err("动态图片只能输出 GIF 或动态 WebP");
    }
    // Passed through unread below: bytes no decoder would take are refused first.
    if (!recognise_format(bytes)) return err(kUnknownFormatText);
    // Manual mode has a budget only through a target size: a 200 KiB GIF with a target of 300 goes
    // back unchanged when neither its dimensions nor its format are to change. Preset modes go on
    // to the fitting even if the input is already small enough.
    if (s.mode == "manual" && bytes.size() <= budget && s.scale == 100 && !s.resize &&
        (s.format == "keep" || s.format == "image/" + ext)) {
        return CompressOutput{std::move(bytes), std::move(ext)};
    }
    return fit_animation(std::move(bytes), std::move(ext), s, budget);
}

Result<CompressOutput> still_branch(ByteBuffer bytes, std::string ext, const WatcherSettings& s) {
    WatcherSettings base = clone_settings(s);
    base.targetSizeKb = 0;
    // Without a target the input is not needed again: no copy of it.
    if (s.targetSizeKb == 0) return compress_raster(std::move(bytes), std::move(ext), base);
    // The search decodes whole canvases again and again.
    memory::reuse_large_blocks();
    auto first = compress_raster(bytes, ext, base);
    if (!first.ok()) return err(first.error());
    const std::uint64_t target = std::uint64_t(s.targetSizeKb) * 1024;
    // With a target set, GIF and animated WebP get here only in lossless mode, where
    // animation_budget answers 0; they keep the first result whatever its size.
    if (s.targetSizeKb == 0 || first->bytes.size() <= target || ext == "gif" ||
        (ext == "webp" && is_animated_webp(bytes))) {
        return first;
    }
    return target_size_search(bytes, ext, s, base, target, std::move(*first));
}

}  // namespace

Result<CompressOutput> animated_webp_to_gif(ByteBuffer bytes, const WatcherSettings& s) {
    auto anim = decode_animated_webp(bytes);
    if (!anim.ok()) return err(anim.error());
    const auto [tw, th] = resize_target(anim->frames[0].image.width, anim->frames[0].image.height, resize_fields(s));
    // GIF stores each side in 16 bits, so 65535 is the largest it can hold.
    if (tw >= 65536 || th >= 65536) return err("GIF 尺寸不能超过 65535 像素");
    std::vector<AnimationFrame> frames;
    frames.reserve(anim->frames.size());
    // A frame starts where the one before it ended: ends of 100 and 250 give starts of 0 and 100,
    // and the 250 left after the loop is the total handed to the encoder.
    std::int32_t start = 0;
    for (WebpFrame& f : anim->frames) {
        auto resized = resize_frame(f.image, tw, th);
        if (!resized.ok()) return err(resized.error());
        f.image = PixelImage{};
        frames.push_back(AnimationFrame{std::move(*resized), start});
        start = f.end;
    }
    const auto loop = static_cast<std::int32_t>(anim->loop_count);
    auto gif = encode_gif_frames(frames, start, loop, gif_quality_for_mode(s), true);
    if (!gif.ok()) return err(gif.error());
    return CompressOutput{std::move(*gif), "gif"};
}

// The roads below decode whole canvases and keep large freed blocks for the next image; the
// still road decides for itself, as rows streamed from decoder to encoder have none worth
// keeping.
Result<CompressOutput> compress_image(ByteBuffer bytes, std::string ext, const WatcherSettings& s) {
    if (apng::is_apng(bytes)) {
        memory::reuse_large_blocks();
        return compress_apng(std::move(bytes), s);
    }
    if (ext == "svg" && (s.format == "image/svg+xml" || s.format == "keep")) {
        memory::reuse_large_blocks();
        return svg_input::compress_svg_text(std::move(bytes), s);
    }
    if (s.format == "image/svg+xml") return err("SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式");
    const bool animated_webp = ext == "webp" && is_animated_webp(bytes);
    if (animated_webp && s.format == "image/gif") {
        memory::reuse_large_blocks();
        return animated_webp_to_gif(std::move(bytes), s);
    }
    const std::uint64_t budget = animation_budget(s);
    if (budget != 0 && (animated_webp || ext == "gif")) {
        memory::reuse_large_blocks();
        return animation_branch(std::move(bytes), std::move(ext), s, budget);
    }
    return still_branch(std::move(bytes), std::move(ext), s);
}

}  // namespace quorvex::engine
