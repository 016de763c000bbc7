/*
 * Prepares a watermark once for a canvas size, then stamps it on the frames of a GIF while
 * re-encoding it as GIF or animated WebP. prepare_animation_watermark yields either a bit payload
 * or an overlay already scaled to the canvas, and apply_frame_watermark picks the matching
 * routine. The GIF path composes, scales, marks, posterizes and writes one frame at a time; the
 * WebP path hands the marking to gif_to_animated_webp as a callback. Prepare with the same width
 * and height as the encoding call, since the overlay is drawn at (0, 0) without further scaling.
 */
#include "engine/watermark/watermark_animation.h"

#include <algorithm>
#include <optional>

#include "engine/animation/animated_webp.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/decode.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/gif_write.h"
#include "engine/compress/commands.h"
#include "engine/compress/still.h"
#include "engine/pixels/posterize.h"
#include "engine/pixels/resample.h"
#include "engine/pixels/resize.h"
#include "engine/watermark/watermark_blend.h"

namespace quorvex::engine {
namespace {

// These 8 bytes open the payload, so its first 64 symbols are the same for any text.
constexpr std::string_view kPayloadPrefix = "Quorvex:";

// Strips ASCII white space only: a text of ideographic spaces (U+3000) still counts as content.
// The result is a view into the caller's buffer.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

void nudge(PixelImage& frame, std::uint32_t x, std::uint32_t y, int delta) {
    // Blocks at the right and bottom edges can be cut short, so some of their pixels lie outside
    // the frame and are skipped.
    if (x >= frame.width || y >= frame.height) return;
    std::uint8_t* p = frame.data.data() + (std::size_t(y) * frame.width + x) * 4;
    // Clamping keeps 254 + 3 at 255 instead of wrapping to 1. Alpha is left alone.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(int(p[c]) + delta, 0, 255));
}

void apply_invisible(PixelImage& frame, const InvisibleMark& mark) {
    const std::size_t L = mark.payload.size();
    // Guards the modulo below against a length of 0.
    if (L == 0) return;
    // Rounded up so that partial blocks count: a width of 20 gives 3 columns, and in the third,
    // starting at x = 16, pixels 17 and 18 exist while 21 and 22 are skipped. The sum is 64-bit,
    // so it can't wrap.
    const std::uint64_t columns = (std::uint64_t(frame.width) + 7) / 8, rows = (std::uint64_t(frame.height) + 7) / 8;
    const std::uint64_t B = std::max<std::uint64_t>(1, columns);
    for (std::uint64_t by = 0; by < rows; ++by) {
        for (std::uint64_t bx = 0; bx < columns; ++bx) {
            // Symbols run along the block rows and repeat after L. With 10 columns and 72 symbols,
            // block row 8, column 3 is number 83 and takes symbol 11. The place of a symbol thus
            // depends on the frame width.
            const int d = mark.payload[(by * B + bx) % L] * int(mark.strength);
            const auto x0 = std::uint32_t(8 * bx), y0 = std::uint32_t(8 * by);
            // The two pixels of a pair move in opposite directions: their sum stays the same
            // unless a channel clamps, while their difference shifts by 2d, and its sign carries
            // the symbol. The second pair repeats it lower in the block.
            nudge(frame, x0 + 1, y0 + 1, d);
            nudge(frame, x0 + 2, y0 + 1, -d);
            nudge(frame, x0 + 5, y0 + 5, d);
            nudge(frame, x0 + 6, y0 + 5, -d);
        }
    }
}

}  // namespace

Result<void> from_json(const json::Raw& raw, NativeAnimationWatermark& out) {
    NativeAnimationWatermark m;
    QV_TRY(json::Record(raw, "NativeAnimationWatermark")
               .required("kind", m.kind)
               .required("data", m.data)
               .required("opacity", m.opacity)
               .required("text", m.text)
               .required("blindStrength", m.blindStrength)
               .done());
    // Assigned only after the whole record has been read, so a failure leaves out unchanged.
    out = std::move(m);
    return {};
}

std::vector<std::int8_t> invisible_payload(std::string_view text) {
    std::string bytes(kPayloadPrefix);
    bytes += trimmed(text);
    std::vector<std::int8_t> out;
    out.reserve(bytes.size() * 8);
    // Bytes are taken unsigned, so the shift brings in zeros. "Q" is 0x51, bits 01010001, and
    // gives -1 +1 -1 +1 -1 -1 -1 +1.
    for (unsigned char b : bytes)
        for (int bit = 7; bit >= 0; --bit) out.push_back(b >> bit & 1 ? 1 : -1);
    return out;
}

Result<FrameWatermark> prepare_animation_watermark(const NativeAnimationWatermark& wm, std::uint32_t width,
                                                   std::uint32_t height) {
    if (wm.kind == "blind") {
        // The prefix alone would still make a payload, so blank text has to be refused here. The
        // data field is not looked at for this kind.
        if (trimmed(wm.text).empty()) return err("盲水印内容不能为空");
        // Out-of-range strengths are pulled in, not refused: 0 becomes 1 and 200 becomes 8.
        const auto k = static_cast<std::uint16_t>(std::clamp<int>(wm.blindStrength, 1, 8));
        return FrameWatermark{InvisibleMark{invisible_payload(wm.text), k}};
    }
    auto bytes = decode_base64_argument(wm.data, "动图水印无法解码：");
    if (!bytes.ok()) return err(bytes.error());
    auto decoded = decode_raster(*bytes, DecodeOptions{.apply_orientation = false});
    if (!decoded.ok()) return err("动图水印无法读取：" + decoded.error());
    PixelImage overlay = to_rgba8(*decoded);
    // Both sides are forced to the canvas size, so the overlay's aspect ratio is not kept.
    if (overlay.width != width || overlay.height != height) {
        auto scaled = resample(overlay, width, height, Filter::Lanczos3);
        if (!scaled.ok()) return err("图片缩放失败：" + scaled.error());
        overlay = std::move(*scaled);
    }
    apply_opacity(overlay, wm.opacity);
    return FrameWatermark{OverlayMark{std::move(overlay)}};
}

void apply_frame_watermark(PixelImage& frame, const FrameWatermark& wm) {
    // The else branch relies on the variant having just two alternatives; with a third, std::get
    // would throw.
    if (const auto* overlay = std::get_if<OverlayMark>(&wm))
        draw_mark(frame, overlay->rgba, 0, 0);
    else
        apply_invisible(frame, std::get<InvisibleMark>(wm));
}

std::uint16_t watermark_gif_delay(std::uint32_t numerator, std::uint32_t denominator) {
    const std::uint32_t ms = numerator / std::max<std::uint32_t>(denominator, 1);
    // From 655,360 ms the hundredths no longer fit 16 bits (65,536 would become 0), so the delay
    // saturates. Below that it truncates: 100 / 3 is 33 ms and gives 3.
    if (ms >= 655'360) return 65535;
    return static_cast<std::uint16_t>(ms / 10);
}

Result<ByteBuffer> watermark_gif_frames(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                        const FrameWatermark& wm) {
    auto composer = gif::Composer::open(gif);
    if (!composer.ok()) return err(composer.error());
    // Higher quality means a lower speed number: 100 gives 1, 80 gives 7, and 0 would give 31 but
    // is capped at 30.
    const int speed = std::min(31 - 30 * int(quality) / 100, 30);
    // Created at the first frame, so that a GIF without images ends in an error and not in an
    // empty file.
    std::optional<GifWriter> writer;
    for (;;) {
        auto next = composer->next_frame();
        if (!next.ok()) return err(next.error());
        if (!*next) break;
        gif::ComposedFrame& f = **next;
        // Must come before the casts to 16 bits below, which would silently cut larger sides.
        if (width > 65535 || height > 65535) return err("The Image's dimensions are either too small or too large");
        PixelImage frame = std::move(f.canvas);
        if (frame.width != width || frame.height != height) {
            auto scaled = resample(frame, width, height, Filter::Lanczos3);
            if (!scaled.ok()) return err("图片缩放失败：" + scaled.error());
            frame = std::move(*scaled);
        }
        // Marking follows scaling because the overlay has the target size and resampling would
        // blur the single-pixel nudges. It precedes posterizing so that the colour table is built
        // from marked pixels.
        apply_frame_watermark(frame, wm);
        posterize_for_quality(frame, quality);
        GifFrame g = gif_frame_from_rgba(frame.data.data(), std::uint16_t(width), std::uint16_t(height), speed);
        // Frames cover the whole canvas, and disposal 2 clears it before the next one, so
        // transparent pixels don't show the previous frame.
        g.left = g.top = 0;
        g.disposal = 2;
        g.delay = watermark_gif_delay(f.delay_numerator, f.delay_denominator);
        if (!writer) {
            auto created = GifWriter::create(std::uint16_t(width), std::uint16_t(height));
            if (!created.ok()) return err(created.error());
            writer.emplace(std::move(*created));
            QV_TRY(writer->write_loop(0));
        }
        QV_TRY(writer->write_frame(g));
    }
    if (!writer) return err(gif::kNoImageText);
    return writer->finish();
}

Result<ByteBuffer> watermark_gif_to_webp(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                         const FrameWatermark& wm) {
    return gif_to_animated_webp(gif, width, height, quality, [&](PixelImage& frame) { apply_frame_watermark(frame, wm); });
}


}  // namespace quorvex::engine
