/*
 * Re-encodes an animated GIF or WebP until it fits a byte budget. The input is decoded once into
 * base frames, already resized and thinned out; each ladder step then picks and resizes from
 * these, not from the step before, so losses don't pile up. Frames carry only start times, so the
 * total play time travels beside them and settles how long the last one shows. The smallest result
 * so far, beginning with the input itself, is returned even if it misses the budget.
 */
#include "animation_size/fitting.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>

#include "animation_size/gif_frames.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/gif_read.h"
#include "engine/compress/animation_routes.h"
#include "engine/compress/still.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

namespace {

// In milliseconds, so the base holds at most 20 frames a second. A ladder step with a smaller gap
// can't bring dropped frames back.
constexpr std::int32_t kMinBaseGap = 50;

std::uint32_t round_u32(double v) {
    // Written as a negation so that NaN also gives 0. Casting NaN or an out-of-range double to an
    // integer is undefined, hence both guards.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(std::round(v));
}

std::uint32_t le24(const std::uint8_t* p) { return p[0] | p[1] << 8 | std::uint32_t(p[2]) << 16; }

// Keeps the first frame and each that starts at least `gap` after the last kept one.
struct GapFilter {
    std::int32_t gap;
    bool any = false;
    std::int64_t last = 0;
    // Call with starts in ascending order. With a gap of 50, starts 0, 30, 60, 100 and 110 keep 0,
    // 60 and 110: 100 is only 40 after 60. The gap is measured from the last kept frame, not the
    // last seen.
    bool keep(std::int32_t start) {
        if (any && std::int64_t(start) - last < gap) return false;
        any = true;
        last = start;
        return true;
    }
};

struct BaseAnimation {
    std::vector<AnimationFrame> frames;
    // End of the last source frame in milliseconds, counting frames the filter dropped.
    std::int32_t total = 0;
    std::int32_t loop = 0;       // GIF input: repeats after the first play; WebP input: plays
    std::int32_t webp_loop = 0;  // plays, as WebP counts them; 0 = forever
    std::uint32_t background = 0;
};

// GIF counts the repeats after the first play, WebP counts plays: a GIF that repeats 3
// times plays 4 times. WebP's field has 16 bits.
std::int32_t webp_plays_of_gif_repeats(std::int32_t repeats) {
    if (repeats <= 0) return 0;
    return std::min<std::int32_t>(repeats + 1, 65535);
}

Result<BaseAnimation> base_from_gif(Bytes bytes, const WatcherSettings& s, std::uint32_t cap) {
    auto composer = gif::Composer::open(bytes);
    if (!composer.ok()) return err(composer.error());
    const auto [tw, th] =
        resize_target(composer->reader().screen_width(), composer->reader().screen_height(), resize_fields(s));
    const auto [fw, fh] = capped_size(tw, th, cap);
    BaseAnimation base;
    GapFilter filter{kMinBaseGap};
    std::uint64_t held = 0;
    // Every frame is composed, even one that is then dropped, because later GIF frames draw on top
    // of earlier ones.
    for (;;) {
        auto next = composer->next_frame();
        if (!next.ok()) return err(next.error());
        if (!*next) break;
        const std::int32_t d = gif_frame_duration_ms((*next)->delay_numerator, (*next)->delay_denominator);
        const std::int32_t start = base.total;
        // Summed in 64 bits before the 32-bit total is touched, so the total can't overflow.
        if (std::int64_t(start) + d > std::numeric_limits<std::int32_t>::max()) return err("动图播放时长过长");
        // Moves on before the filter, so a dropped frame's time goes to the kept frame before it.
        // Three frames of 30 ms start at 0, 30 and 60; 0 and 60 stay, the total is 90, and they
        // show for 60 and 30 ms.
        base.total = start + d;
        if (!filter.keep(start)) continue;
        // Charged before the resize, so a long animation fails here before the memory is taken.
        QV_TRY(hold_frame_bytes(held, 1, fw, fh));
        auto frame = resize_frame((*next)->canvas, fw, fh);
        if (!frame.ok()) return err(frame.error());
        base.frames.push_back(AnimationFrame{std::move(*frame), start});
    }
    base.loop = composer->reader().loop_count().value_or(0);
    base.webp_loop = webp_plays_of_gif_repeats(base.loop);
    return base;
}

// Holds the decoder's canvases, the resampler's intermediate and every kept base frame
// against the cap before each is made; frames are resized straight from the canvas.
Result<BaseAnimation> base_from_webp(Bytes bytes, const WatcherSettings& s, std::uint32_t cap) {
    auto layout = detail::AnimWebpReader::probe(bytes);
    if (!layout.ok()) return err(layout.error());
    const std::uint32_t w = layout->width, h = layout->height;
    if (w == 0 || h == 0) return err("动态 WebP 帧无效");
    const auto [tw, th] = resize_target(w, h, resize_fields(s));
    const auto [fw, fh] = capped_size(tw, th, cap);
    const bool same_size = fw == w && fh == h;
    std::uint64_t held = 0;
    if (!same_size) QV_TRY(hold_bytes(held, resample_working_bytes(w, h, fw, fh)));
    auto reader = detail::AnimWebpReader::open(bytes, *layout, held);
    if (!reader.ok()) return err(reader.error());
    // The target size and the copy length below come from the probe, so a reader with other
    // dimensions would make them wrong.
    if (reader->width() != w || reader->height() != h) return err("动态 WebP 帧无效");
    BaseAnimation base;
    base.loop = static_cast<std::int32_t>(std::min<std::uint32_t>(reader->loop_count(), 2147483647u));
    base.webp_loop = base.loop;
    base.background = reader->background();
    GapFilter filter{kMinBaseGap};
    std::int32_t start = 0;
    while (reader->has_more()) {
        std::int32_t end = 0;
        auto canvas = reader->next(end);
        if (!canvas.ok()) return err(canvas.error());
        const std::int32_t this_start = start;
        // The reader reports when a frame ends; that is also when the next one starts. Both values
        // advance even if this frame is dropped.
        start = end;
        base.total = end;
        if (!filter.keep(this_start)) continue;
        QV_TRY(hold_frame_bytes(held, 1, fw, fh));
        PixelImage frame{fw, fh, Layout::RGBA8, {}};
        if (same_size) {
            frame.data.assign(*canvas, *canvas + std::size_t(w) * h * 4);
        } else {
            frame.data.resize(std::size_t(fw) * fh * 4);
            QV_TRY(resample_rgba8(*canvas, w, h, frame.data.data(), fw, fh, Filter::Triangle));
        }
        base.frames.push_back(AnimationFrame{std::move(frame), this_start});
    }
    return base;
}

Result<ByteBuffer> fit_webp(const std::vector<AnimationFrame>& frames, std::uint32_t w, std::uint32_t h,
                            std::uint8_t quality, const BaseAnimation& base) {
    WebPConfig config;
    if (!detail::init_webp_config(config)) return err("WebP 配置失败");
    config.quality = float(quality);
    // libwebp's scale runs from 0, fastest, to 6, smallest output. The low value matters because
    // the ladder may encode the animation several times.
    config.method = 1;
    config.alpha_quality = 80;
    config.thread_level = 1;
    detail::AnimWebpWriter writer(w, h, config);
    for (const AnimationFrame& f : frames) {
        auto added = writer.add(f.image, f.start);
        if (!added.ok()) return err("WebP 编码失败：" + added.error());
    }
    auto out = writer.finish(base.webp_loop, base.background);
    if (!out.ok()) return err("WebP 编码失败：" + out.error());
    // The writer gets start times only, so the last frame's length has to be set in the finished
    // file.
    QV_TRY(correct_last_duration(*out, base.total));
    return out;
}

}  // namespace

// A budget of exactly 262144 bytes still gets the 640 limit; one byte more gets 1024.
std::uint32_t base_frame_cap(std::uint64_t budget) { return budget <= 262144 ? 640 : 1024; }

std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t tw, std::uint32_t th, std::uint32_t cap) {
    // For 2000 x 1000 with a cap of 640 the factor is 0.32, giving 640 x 320. The limit of 1.0
    // prevents enlarging, and the 1u avoids dividing by zero.
    const double factor = std::min(double(cap) / double(std::max({tw, th, 1u})), 1.0);
    return {std::max(1u, round_u32(tw * factor)), std::max(1u, round_u32(th * factor))};
}

std::vector<std::size_t> frames_at_gap(const std::vector<std::int32_t>& starts, std::int32_t gap) {
    std::vector<std::size_t> kept;
    GapFilter filter{gap};
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (filter.keep(starts[i])) kept.push_back(i);
    return kept;
}

// Rewrites the last frame's duration in place so that all durations add up to total. With
// durations 60 and 60 and a total of 90, the last becomes 60 + 90 - 120 = 30.
Result<void> correct_last_duration(ByteBuffer& webp, std::int32_t total) {
    // 20 bytes are the 12-byte RIFF header and one 8-byte chunk header; anything shorter has no
    // chunk to correct.
    if (webp.size() < 20) return {};
    std::size_t pos = 12;
    std::int64_t sum = 0;
    std::size_t last = 0;  // offset of the last ANMF duration field, 0: none
    // The subtraction can't wrap: pos starts below the size, and the loop breaks before next could
    // reach it.
    while (webp.size() - pos >= 8) {
        const std::uint32_t size = le32(webp.data() + pos + 4);
        std::size_t payload_end = 0, next = 0;
        // A chunk with an odd size is followed by a padding byte that its size leaves out, so a
        // size of 5 moves on by 6.
        if (__builtin_add_overflow(pos + 8, std::size_t{size}, &payload_end) ||
            __builtin_add_overflow(payload_end, std::size_t{size & 1}, &next))
            return err("WebP 长度无效");
        if (payload_end > webp.size()) return err("WebP 数据不完整");
        if (std::memcmp(webp.data() + pos, "ANMF", 4) == 0 && size >= 16) {
            // The duration follows four 3-byte fields (x, y, width, height), hence offset 12 in
            // the payload.
            sum += le24(webp.data() + pos + 8 + 12);
            last = pos + 8 + 12;
        }
        if (next >= webp.size()) break;
        pos = next;
    }
    if (last == 0) return {};
    const std::int64_t updated = std::int64_t(le24(webp.data() + last)) + total - sum;
    // The field has 24 bits, so 16777215 is the largest duration it can hold.
    if (updated <= 0 || updated > 16777215) return err("WebP 帧时长超过编码范围");
    webp[last] = static_cast<std::uint8_t>(updated);
    webp[last + 1] = static_cast<std::uint8_t>(updated >> 8);
    webp[last + 2] = static_cast<std::uint8_t>(updated >> 16);
    return {};
}

std::pair<std::uint32_t, std::uint32_t> shrink_for_budget(std::uint32_t w, std::uint32_t h, std::uint64_t budget,
                                                          std::uint64_t smallest) {
    // File size goes roughly with area, so the square root of the byte ratio gives the factor for
    // a side, and 0.92 leaves a margin. For 640 x 320 with budget 200000 and smallest 400000, s is
    // about 0.65 and the result is 416 x 208.
    const double s = std::clamp(std::sqrt(double(budget) / double(std::max<std::uint64_t>(smallest, 1))) * 0.92, 0.5,
                                0.85);
    const std::uint32_t m = std::max(w, h);
    std::uint32_t target = round_u32(m * s);
    // The longer side stops shrinking at 32, but the min below keeps an image already smaller than
    // that at its own size.
    if (target <= 32) target = 32;
    target = std::min(target, m);
    const double factor = std::min(double(target) / double(std::max(m, 1u)), 1.0);
    return {std::max(1u, round_u32(w * factor)), std::max(1u, round_u32(h * factor))};
}

Result<CompressOutput> fit_animation(ByteBuffer bytes, std::string ext, const WatcherSettings& s,
                                     std::uint64_t budget) {
    return fit_animation_counted(std::move(bytes), std::move(ext), s, budget, nullptr);
}

Result<CompressOutput> fit_animation_counted(ByteBuffer bytes, std::string ext, const WatcherSettings& s,
                                             std::uint64_t budget, int* steps) {
    const std::uint32_t cap = base_frame_cap(budget);
    auto base = ext == "gif" ? base_from_gif(bytes, s, cap) : base_from_webp(bytes, s, cap);
    if (!base.ok()) return err(base.error());
    if (base->frames.empty()) return err("动图没有可编码帧");

    // A GIF set to "keep" outside manual mode runs both encoders, and the smaller output wins.
    const bool run_webp = s.format == "image/webp" || ext == "webp" ||
                          (ext == "gif" && s.format == "keep" && s.mode != "manual");
    const bool run_gif = ext == "gif" && s.format != "image/webp";

    // Takes the input over only after the base is decoded from it. As the first candidate, it
    // ensures that the result is never larger than the input.
    CompressOutput best{std::move(bytes), ext};
    std::uint32_t w = base->frames[0].image.width, h = base->frames[0].image.height;
    std::vector<std::int32_t> starts;
    for (const AnimationFrame& f : base->frames) starts.push_back(f.start);

    if (steps) *steps = 0;
    for (const FitStep& step : kFitLadder) {
        if (steps) ++*steps;
        // The step can lower the user's quality but not raise it; a setting of 0 counts as 1.
        const std::uint8_t q = std::min<std::uint8_t>(step.quality, std::max<std::uint8_t>(s.quality, 1));
        std::vector<AnimationFrame> kept;
        for (std::size_t i : frames_at_gap(starts, step.gap_ms)) {
            auto frame = resize_frame(base->frames[i].image, w, h);
            if (!frame.ok()) return err(frame.error());
            kept.push_back(AnimationFrame{std::move(*frame), base->frames[i].start});
        }
        // Reset at each step, so the next size is judged by what the current size produced and not
        // by an earlier best.
        std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
        auto consider = [&](ByteBuffer out, const char* out_ext) {
            // Reads the size before the move below empties the buffer.
            smallest = std::min<std::uint64_t>(smallest, out.size());
            if (out.size() < best.bytes.size()) best = CompressOutput{std::move(out), out_ext};
        };
        if (run_webp) {
            auto out = fit_webp(kept, w, h, q, *base);
            if (!out.ok()) return err(out.error());
            consider(std::move(*out), "webp");
        }
        if (run_gif) {
            // Takes loop, which counts GIF repeats, while fit_webp uses webp_loop, which counts
            // plays.
            auto out = encode_gif_frames(kept, base->total, base->loop, q, false);
            if (!out.ok()) return err(out.error());
            consider(std::move(*out), "gif");
        }
        if (best.bytes.size() <= budget) break;
        std::tie(w, h) = shrink_for_budget(w, h, budget, smallest);
    }
    // Can still be over budget once the ladder is used up, so the caller has to compare the size.
    return best;
}

}  // namespace quorvex::engine
