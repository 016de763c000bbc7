/*
 * Chooses the compression path for an image. compress_image tests the cases in order: APNG
 * content, SVG kept as SVG, animated WebP to GIF, animations with a byte budget, and still_branch
 * for the rest. The APNG test looks at the bytes before the extension counts, and an SVG target is
 * refused once the SVG path has been passed over.
 */
#include <utility>

#include "apng/apng.h"
#include "common/memory_reuse.h"
#include "engine/animated_webp.h"
#include "engine/animation_routes.h"
#include "engine/apng_route.h"
#include "engine/compress.h"
#include "engine/recognise.h"
#include "engine/still.h"
#include "engine/target_search.h"
#include "svg_input/svg_text.h"

namespace quorvex::engine {

// Byte limit for animations, 0 meaning none. Lossless wins over a target size; a target of 200
// gives 204800.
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
    // Manual mode returns the input unchanged if it fits the budget and no scaling, resizing or
    // format change is asked for.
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
    // Passed as copies, since the search below needs the original input again.
    auto first = compress_raster(bytes, ext, base);
    if (!first.ok()) return err(first.error());
    const std::uint64_t target = std::uint64_t(s.targetSizeKb) * 1024;
    if (s.targetSizeKb == 0 || first->bytes.size() <= target || ext == "gif" ||
        (ext == "webp" && is_animated_webp(bytes))) {
        return first;
    }
    // Reached when the first result, made without a target, is too large; that result goes into
    // the search too.
    return target_size_search(bytes, ext, s, base, target, std::move(*first));
}

}  // namespace

Result<CompressOutput> compress_image(ByteBuffer bytes, std::string ext, const WatcherSettings& s) {
    memory::reuse_large_blocks();
    if (apng::is_apng(bytes)) return compress_apng(std::move(bytes), s);
    if (ext == "svg" && (s.format == "image/svg+xml" || s.format == "keep")) {
        return svg_input::compress_svg_text(std::move(bytes), s);
    }
    if (s.format == "image/svg+xml") return err("SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式");
    const bool animated_webp = ext == "webp" && is_animated_webp(bytes);
    if (animated_webp && s.format == "image/gif") return animated_webp_to_gif(std::move(bytes), s);
    const std::uint64_t budget = animation_budget(s);
    // With a budget of 0, animations also go to still_branch.
    if (budget != 0 && (animated_webp || ext == "gif")) {
        return animation_branch(std::move(bytes), std::move(ext), s, budget);
    }
    return still_branch(std::move(bytes), std::move(ext), s);
}

}  // namespace quorvex::engine
