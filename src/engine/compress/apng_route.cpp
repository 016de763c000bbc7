/*
 * Re-encodes an APNG as APNG: one encode at the requested size and quality, then, if a byte target
 * is set and missed, further encodes at lower quality and ever smaller dimensions. Every encode
 * starts from the input bytes rather than the previous result, so losses do not build up. The
 * smallest result so far is kept, and a last check can swap it for a lossless rewrite.
 */
#include "engine/compress/apng_route.h"

#include <algorithm>
#include <cmath>

#include "apng/apng.h"
#include "engine/codec/formats.h"
#include "engine/compress/still.h"

namespace quorvex::engine {
namespace {

constexpr int kFitRounds = 16;
constexpr std::uint8_t kFitQuality = 20;

// Rounds down but never below 1: a side of 3 at 0.8 becomes 2, and a side of 1 stays 1.
std::uint32_t shrink(std::uint32_t side, double s) {
    const double v = std::clamp(std::floor(double(side) * s), 0.0, 4294967295.0);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

}  // namespace

Result<CompressOutput> compress_apng(ByteBuffer bytes, const WatcherSettings& s, const ApngReencoder& hook) {
    if (s.format != "image/png" && s.format != "keep")
        return err("APNG 目前只支持保留 PNG 动画格式 / APNG output must stay PNG to preserve animation");
    if (bytes.size() > kApngInputLimit) return err("APNG 超过 256 MB / APNG exceeds 256 MB");
    const ApngReencoder reencode = hook ? hook : ApngReencoder(apng::reencode_apng);

    auto size = image_dimensions(bytes);
    if (!size.ok()) return err(size.error());
    const std::uint32_t w = size->width, h = size->height;
    const auto [tw, th] = resize_target(w, h, resize_fields(s));
    const std::uint64_t target = std::uint64_t(s.targetSizeKb) * 1000;
    const bool strip = s.stripMetadata;
    const std::uint8_t q = s.mode == "lossless" ? 100 : std::clamp<std::uint8_t>(s.quality, 1, 100);
    const bool same_size = tw == w && th == h;

    // The re-encoder is bypassed when neither size nor quality would change anything.
    auto first = same_size && q == 100 ? apng::rewrite_apng_lossless(bytes, strip)
                                       : reencode(bytes, w, h, tw, th, q, strip);
    if (!first.ok()) return err(first.error());
    ByteBuffer best = std::move(*first);
    auto consider = [&](ByteBuffer candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };

    if (target != 0 && best.size() > target) {
        const std::uint8_t q2 = std::min(q, kFitQuality);
        // At quality 20 or less this pass would repeat the first encode, so the loop starts
        // straight away.
        if (q > kFitQuality) {
            auto r = reencode(bytes, w, h, tw, th, q2, strip);
            if (!r.ok()) return err(r.error());
            consider(std::move(*r));
        }
        std::uint32_t cw = tw, ch = th;
        for (int round = 0; round < kFitRounds && best.size() > target && !(cw == 1 && ch == 1); ++round) {
            // Bytes are assumed to follow area, hence the square root; 0.92 aims slightly under.
            // Target 500,000 against 1,000,000 gives about 0.65. The 0.8 cap keeps the sides
            // shrinking even when a round gains nothing.
            const double f = std::clamp(std::sqrt(double(target) / double(best.size())) * 0.92, 0.1, 0.8);
            cw = shrink(cw, f);
            ch = shrink(ch, f);
            auto r = reencode(bytes, w, h, cw, ch, q2, strip);
            if (!r.ok()) return err(r.error());
            consider(std::move(*r));
        }
    }

    // Input size is a fair yardstick only when the dimensions were meant to stay the same.
    if (same_size && s.preventLarger && best.size() >= bytes.size()) {
        auto lossless = apng::rewrite_apng_lossless(bytes, strip);
        if (!lossless.ok()) return err(lossless.error());
        best = std::move(*lossless);
    }
    return CompressOutput{std::move(best), "png"};
}

}  // namespace quorvex::engine
