/*
 * Shrinks a GIF, or turns it into a WebP, as the watcher settings ask. gif_route_with works out
 * the target size, picks a path by format and mode, calls the encoders held in GifRouteOps and
 * compares result sizes with the input to decide which bytes go back. When the dimensions stay,
 * reencode_gif hands over to optimize_gif_lossless, which rewrites palettes and indices without
 * composing frames; otherwise frames are composed, resized, posterized and written one by one. An
 * error from a reader, encoder or writer ends the route.
 */
#include "engine/animation/gif_reencode.h"

#include <algorithm>
#include <cstring>

#include "engine/animation/webp_anim.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/gif_write.h"
#include "engine/compress/animation_routes.h"
#include "engine/compress/still.h"
#include "engine/pixels/posterize.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

namespace {

// Written as the global table that no frame uses.
const std::vector<std::uint8_t> kBlackPair = {0, 0, 0, 0, 0, 0};

// A source without a loop count gets none written, so it does not start repeating.
Result<void> write_source_loop(GifWriter& writer, const gif::Reader& reader) {
    if (auto loop = reader.loop_count()) return writer.write_loop(*loop);
    return {};
}

// Index map and new palette of one raw frame.
GifFrame rewrite_frame(gif::RawFrame& f, std::uint8_t quality) {
    GifFrame out;
    std::uint8_t map[256] = {};  // indices beyond the old palette go to entry 0
    const int ti = f.control.transparent_index;
    // With transparency, entry 0 is reserved for it and the search starts at 1, so an opaque black
    // never merges into the transparent entry.
    const std::size_t first_match = ti >= 0 ? 1 : 0;
    if (ti >= 0) out.palette = {0, 0, 0};
    for (std::size_t j = 0; j < f.palette.size() && j < 256; ++j) {
        if (int(j) == ti) continue;
        const std::uint8_t c[3] = {gif_palette_channel(f.palette[j].r, quality),
                                   gif_palette_channel(f.palette[j].g, quality),
                                   gif_palette_channel(f.palette[j].b, quality)};
        // Colours that become equal after rounding share one entry. At quality 80, reds of 90 and
        // 100 both give 85, so with equal green and blue the second reuses the first one's index.
        std::size_t k = first_match;
        const std::size_t n = out.palette.size() / 3;
        while (k < n && std::memcmp(out.palette.data() + k * 3, c, 3) != 0) ++k;
        if (k == n) out.palette.insert(out.palette.end(), c, c + 3);
        map[j] = static_cast<std::uint8_t>(k);
    }
    if (ti >= 0 && ti < 256) map[ti] = 0;
    // The indices are moved out, so the raw frame has no usable pixels after this call.
    out.indices = std::move(f.indices);
    for (std::uint8_t& i : out.indices) i = map[i];
    if (ti >= 0) out.transparent = 0;
    out.left = f.left;
    out.top = f.top;
    out.width = f.width;
    out.height = f.height;
    out.delay = f.control.delay_cs;
    out.disposal = static_cast<std::uint8_t>(f.control.disposal);
    out.user_input = f.control.user_input;
    out.interlaced = f.interlaced;
    return out;
}

bool all_opaque(const PixelImage& img) {
    const std::size_t n = std::size_t(img.width) * img.height;
    for (std::size_t i = 0; i < n; ++i)
        if (img.data[i * 4 + 3] != 255) return false;
    return true;
}

struct Box {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Smallest rectangle holding every differing pixel; both images must have the same dimensions. If
// a row differs at columns 3 and 7 only, it contributes x 3 and width 5.
Box rgba_changed_box(const PixelImage& a, const PixelImage& b) {
    const std::uint32_t w = a.width, h = a.height;
    std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    const auto* pa = reinterpret_cast<const std::uint32_t*>(a.data.data());
    const auto* pb = reinterpret_cast<const std::uint32_t*>(b.data.data());
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* ra = pa + std::size_t(y) * w;
        const std::uint32_t* rb = pb + std::size_t(y) * w;
        if (std::memcmp(ra, rb, std::size_t(w) * 4) == 0) continue;
        y0 = std::min(y0, y);
        y1 = y;
        // The scans from both ends need no bounds check, because memcmp has just shown that this
        // row holds a difference.
        std::uint32_t l = 0;
        while (ra[l] == rb[l]) ++l;
        std::uint32_t r = w - 1;
        while (ra[r] == rb[r]) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
    }
    // Identical frames still give a 1x1 box, so a frame is written and its delay is kept.
    if (y0 == h) return {0, 0, 1, 1};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

// Rounds a channel to the nearest of p + 1 even steps. Quality 100 and up returns it unchanged; 65
// to 99 gives 0, 85, 170 or 255; below 65 gives 0, 127 or 255. For c = 100 at quality 80: (300 +
// 127) / 255 = 1, then 255 / 3 = 85.
std::uint8_t gif_palette_channel(std::uint8_t c, std::uint8_t quality) {
    const int p = quality >= 100 ? 255 : quality >= 65 ? 3 : 2;
    return static_cast<std::uint8_t>((c * p + 127) / 255 * 255 / p);
}

Result<ByteBuffer> optimize_gif_lossless(Bytes bytes, std::uint8_t quality) {
    auto reader = gif::Reader::open(bytes);
    if (!reader.ok()) return err(reader.error());
    auto writer = GifWriter::create(reader->screen_width(), reader->screen_height(), kBlackPair, 0);
    if (!writer.ok()) return err(writer.error());
    for (bool first = true;; first = false) {
        auto raw = reader->next_frame();
        if (!raw.ok()) return err(raw.error());
        if (!*raw) break;
        // Asked for after the first frame has been read, since the loop extension comes ahead of
        // it in the stream, and written before any frame goes out.
        if (first) QV_TRY(write_source_loop(*writer, *reader));
        if ((*raw)->palette.empty()) return err("GIF 缺少调色板");
        QV_TRY(writer->write_frame(rewrite_frame(**raw, quality)));
    }
    return writer->finish();
}

Result<ByteBuffer> reencode_gif(Bytes bytes, std::uint32_t tw, std::uint32_t th, std::uint8_t quality) {
    {
        auto header = gif::Reader::open(bytes);
        if (!header.ok()) return err(header.error());
        // At unchanged dimensions the frames keep their own rectangles, indices and disposal, and
        // quality affects only the palette rounding.
        if (header->screen_width() == tw && header->screen_height() == th) return optimize_gif_lossless(bytes, quality);
    }
    // GIF stores dimensions in 16 bits; without this check the casts below would turn 65536 into
    // 0.
    if (tw >= 65536 || th >= 65536) return err("GIF 尺寸不能超过 65535 像素");
    auto composer = gif::Composer::open(bytes);
    if (!composer.ok()) return err(composer.error());
    auto writer = GifWriter::create(static_cast<std::uint16_t>(tw), static_cast<std::uint16_t>(th), kBlackPair, 0);
    if (!writer.ok()) return err(writer.error());
    PixelImage prev;
    bool prev_opaque = false;
    std::vector<std::uint8_t> rect;
    for (bool first = true;; first = false) {
        auto next = composer->next_frame();
        if (!next.ok()) return err(next.error());
        if (!*next) break;
        if (first) QV_TRY(write_source_loop(*writer, composer->reader()));
        auto frame = resize_frame((*next)->canvas, tw, th);
        if (!frame.ok()) return err(frame.error());
        (*next)->canvas = PixelImage{};
        // Posterizing comes before the opacity test and the comparison, so both see the same
        // pixels that are kept in prev for the next round.
        posterize_for_quality(*frame, quality);
        const bool opaque = all_opaque(*frame);
        Box box{0, 0, tw, th};
        // Disposal 1 leaves the frame on the canvas, and 2 clears its area afterwards. Cropping to
        // the changed box needs an opaque frame following an opaque one: only then is the previous
        // picture still there to fill the rest. After a frame with transparency, which was
        // cleared, the whole canvas is written again.
        std::uint8_t disposal = 1;
        if (!opaque) disposal = 2;
        else if (!first && prev_opaque) box = rgba_changed_box(prev, *frame);
        rect.resize(std::size_t(box.w) * box.h * 4);
        // Packs the box without gaps, while the frame's rows are tw pixels apart. With tw = 100
        // and a box at (3, 2), the first row starts at pixel 203.
        for (std::uint32_t y = 0; y < box.h; ++y)
            std::memcpy(rect.data() + std::size_t(y) * box.w * 4,
                        frame->data.data() + (std::size_t(box.y + y) * tw + box.x) * 4, std::size_t(box.w) * 4);
        GifFrame f = gif_frame_from_rgba(rect.data(), static_cast<std::uint16_t>(box.w),
                                         static_cast<std::uint16_t>(box.h), 30);
        f.left = static_cast<std::uint16_t>(box.x);
        f.top = static_cast<std::uint16_t>(box.y);
        f.disposal = disposal;
        const std::int32_t ms = gif_frame_duration_ms((*next)->delay_numerator, (*next)->delay_denominator);
        // GIF delays count hundredths of a second: 105 ms becomes 10, and longer values stop at
        // the 16-bit maximum.
        f.delay = static_cast<std::uint16_t>(std::min(ms / 10, 65535));
        QV_TRY(writer->write_frame(f));
        prev = std::move(*frame);
        prev_opaque = opaque;
    }
    return writer->finish();
}

// Built on the first call and then shared by reference; the static initialisation runs once even
// under concurrent calls.
const GifRouteOps& default_gif_route_ops() {
    static const GifRouteOps ops = [] {
        GifRouteOps o;
        o.to_webp = [](Bytes gif, std::uint32_t w, std::uint32_t h, std::uint8_t q) {
            return gif_to_animated_webp(gif, w, h, q);
        };
        return o;
    }();
    return ops;
}

Result<CompressOutput> gif_route_with(ByteBuffer bytes, const WatcherSettings& s, const GifRouteOps& ops) {
    std::uint32_t w = 0, h = 0;
    {
        auto reader = gif::Reader::open(bytes);
        if (!reader.ok()) return err(reader.error());
        w = reader->screen_width();
        h = reader->screen_height();
    }
    const auto [tw, th] = resize_target(w, h, resize_fields(s));
    const bool same_size = tw == w && th == h;
    const std::uint8_t q = s.quality;
    const std::uint64_t input = bytes.size();
    // Moves the source bytes out, so it may only be called as the final return, after every
    // encoder has finished reading them. The size is saved above for the comparisons.
    auto input_gif = [&] { return CompressOutput{std::move(bytes), "gif"}; };

    // An explicit WebP request is returned whatever its size.
    if (s.format == "image/webp") {
        auto r = ops.to_webp(bytes, tw, th, q);
        if (!r.ok()) return err(r.error());
        return CompressOutput{std::move(*r), "webp"};
    }
    // Quality 100 leaves palette colours unchanged. A result of equal size loses to the input.
    if (s.mode == "lossless" && s.format == "keep" && same_size) {
        auto r = ops.optimize(bytes, 100);
        if (!r.ok()) return err(r.error());
        if (r->size() < input) return CompressOutput{std::move(*r), "gif"};
        return input_gif();
    }
    const bool preset = s.mode == "auto" || s.mode == "balanced" || s.mode == "small";
    if (s.format == "keep" && preset) {
        // The clamps keep each preset inside one band of gif_palette_channel: "small" stays below
        // 65, the others between 65 and 99. A quality of 95 becomes 58 for "small" and 88 for
        // "auto" or "balanced".
        const std::uint8_t q2 = s.mode == "small" ? static_cast<std::uint8_t>(std::clamp<int>(q, 1, 58))
                                                  : static_cast<std::uint8_t>(std::clamp<int>(q, 78, 88));
        auto r1 = ops.reencode(bytes, tw, th, q2);
        if (!r1.ok()) return err(r1.error());
        if (accepted_auto(r1->size(), input)) return CompressOutput{std::move(*r1), "gif"};
        // WebP is tried only when the GIF did not save enough for accepted_auto. The smaller of
        // the two wins, with ties going to GIF; preventLarger then decides whether an unaccepted
        // winner gives way to the input.
        auto r2 = ops.to_webp(bytes, tw, th, q2);
        if (!r2.ok()) return err(r2.error());
        CompressOutput better = r2->size() < r1->size() ? CompressOutput{std::move(*r2), "webp"}
                                                        : CompressOutput{std::move(*r1), "gif"};
        if (s.preventLarger && !accepted_auto(better.bytes.size(), input)) return input_gif();
        return better;
    }
    auto r = ops.reencode(bytes, tw, th, q);
    if (!r.ok()) return err(r.error());
    if (!s.preventLarger || r->size() < input) return CompressOutput{std::move(*r), "gif"};
    // After a resize, lower qualities are tried in ladder order and the first result below the
    // input size is taken. If none is, the source GIF goes back at its original dimensions.
    if (!same_size) {
        for (std::uint8_t lower : quality_ladder(q)) {
            auto again = ops.reencode(bytes, tw, th, lower);
            if (!again.ok()) return err(again.error());
            if (again->size() < input) return CompressOutput{std::move(*again), "gif"};
        }
    }
    return input_gif();
}

Result<CompressOutput> gif_route(ByteBuffer bytes, const WatcherSettings& s) {
    return gif_route_with(std::move(bytes), s, default_gif_route_ops());
}

}  // namespace quorvex::engine
