/*
 * Looks for the best quality that brings a still image under a target size. For each scale, from
 * the caller's own downwards, it tries quality 8 first and searches the higher qualities by
 * bisection only if that fits, so resolution is given up last. If no scale fits, the smallest
 * result seen is returned, the first pass included.
 */
#include "engine/compress/target_search.h"

#include <algorithm>
#include <cmath>

#include "common/cancel.h"
#include "engine/compress/still.h"

namespace quorvex::engine {

Result<CompressOutput> compress_at_quality(const SearchContext& ctx, std::uint8_t quality) {
    // Every attempt is a whole encode: a called-off search stops between them.
    if (cancel::requested()) return err(std::string(cancel::kCancelledText));
    WatcherSettings s = clone_settings(*ctx.base);
    s.mode = "manual";
    // With this on, compress_raster could hand back the input or step down the quality itself, and
    // the size would no longer belong to the quality asked for.
    s.preventLarger = false;
    s.scale = ctx.scale;
    s.quality = quality;
    if (ctx.format_override) s.format = *ctx.format_override;
    return compress_raster(*ctx.input, ctx.ext, s);
}

// A scale of 100 gives 100, 78, 60, 46, 34, 25, 18 and 12. Near the lower bound the clamped values
// coincide and are dropped: 0.1 gives a single entry.
std::vector<double> search_scales(double scale) {
    static constexpr double kFactors[] = {1, 0.78, 0.6, 0.46, 0.34, 0.25, 0.18, 0.12};
    std::vector<double> out;
    for (double f : kFactors) {
        const double v = std::clamp(f * scale, 0.1, 800.0);
        if (out.empty() || std::fabs(v - out.back()) > 0.01) out.push_back(v);
    }
    return out;
}

std::optional<std::string> search_format_override(const WatcherSettings& caller, const std::string& first_ext) {
    if (caller.format != "keep" || caller.mode == "manual") return std::nullopt;
    if (first_ext == "jpeg" || first_ext == "jfif" || first_ext == "jpg") return "image/jpeg";
    if (first_ext == "webp") return "image/webp";
    if (first_ext == "png") return "image/png";
    return "keep";
}

Result<CompressOutput> target_size_search(const ByteBuffer& input, const std::string& ext,
                                          const WatcherSettings& caller, const WatcherSettings& base,
                                          std::uint64_t target, CompressOutput first, const AttemptFn& attempt) {
    SearchContext ctx;
    ctx.base = &base;
    ctx.format_override = search_format_override(caller, first.ext);
    ctx.input = &input;
    ctx.ext = ext;

    CompressOutput best = std::move(first);
    for (double s : search_scales(caller.scale)) {
        ctx.scale = s;
        auto r = attempt(ctx, 8);
        if (!r.ok()) return err(r.error());
        if (r->bytes.size() < best.bytes.size()) best = *r;
        if (r->bytes.size() > target) continue;

        CompressOutput fit = std::move(*r);
        int lo = 9;
        // A caller's quality of 80 gives the range 9 to 80 and a first try at 44; a fit moves on
        // to 45 to 80, a miss to 9 to 43. A quality below 9 still gets one try at 9.
        int hi = std::clamp<int>(caller.quality, 9, 100);
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            auto m = attempt(ctx, static_cast<std::uint8_t>(mid));
            if (!m.ok()) return err(m.error());
            if (m->bytes.size() > target) {
                hi = mid - 1;
            } else {
                fit = std::move(*m);
                lo = mid + 1;
            }
        }
        return fit;
    }
    return best;
}

}  // namespace quorvex::engine
