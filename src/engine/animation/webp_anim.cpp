/*
 * Decodes animated WebP into full canvases and encodes canvases back, from WebP or GIF input, with
 * libwebp's animation coder. On decoding, a demuxer pass first sizes the work and the running
 * total `held` is charged against one process-wide cap before the decoder allocates. The two
 * resizing encoders share a pattern: resize a frame, run the hook, add it at its start time, then
 * add the last frame once more at a computed closing time. The writer reopens the assembled file
 * to set loop count and background. The route decodes first, and only then decides whether to hand
 * back its input or the new encoding.
 */
#include "engine/animation/webp_anim.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "common/cancel.h"
#include "engine/codec/gif_read.h"
#include "engine/compress/animation_routes.h"
#include "engine/compress/still.h"
#include "engine/pixels/resample.h"

namespace quorvex::engine {

namespace {

constexpr std::int32_t kMaxMs = std::numeric_limits<std::int32_t>::max();
constexpr const char* kDecodeFailed = "动态 WebP 解码失败：";
constexpr const char* kEncodeFailed = "动态 WebP 编码失败：";

// Relaxed ordering is enough for this value: it is a lone number, and no other data is published
// through it.
std::atomic<std::uint64_t> g_frame_cap{kAnimationFrameCap};

// Adds in 64 bits and saturates, so a very long animation stops at the largest timestamp instead
// of wrapping negative: 2147483640 + 10 gives 2147483647.
std::int32_t add_ms(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(a) + b, kMaxMs));
}

const char* mux_error_name(WebPMuxError e) {
    switch (e) {
        case WEBP_MUX_NOT_FOUND: return "WEBP_MUX_NOT_FOUND";
        case WEBP_MUX_INVALID_ARGUMENT: return "WEBP_MUX_INVALID_ARGUMENT";
        case WEBP_MUX_BAD_DATA: return "WEBP_MUX_BAD_DATA";
        case WEBP_MUX_MEMORY_ERROR: return "WEBP_MUX_MEMORY_ERROR";
        case WEBP_MUX_NOT_ENOUGH_DATA: return "WEBP_MUX_NOT_ENOUGH_DATA";
        default: return "WEBP_MUX_OK";
    }
}

// At an unchanged size the pixels are copied without passing through the filter, so a lossless
// encode keeps them exact.
Result<PixelImage> lanczos_to(const PixelImage& img, std::uint32_t w, std::uint32_t h) {
    if (img.width == w && img.height == h) return img;
    return resample(img, w, h, Filter::Lanczos3);
}

// Sets only the fields that depend on quality, so the config must already be initialised. Below
// 100 the coding is lossy, with alpha held at 35 or more: quality 20 gives colour 20 and alpha 35.
// At 100 it is lossless, where libwebp reads `quality` as compression effort, not fidelity.
void animation_config(WebPConfig& c, std::uint8_t q) {
    if (q < 100) {
        c.lossless = 0;
        c.quality = q <= 1 ? 1.0f : float(q);
        c.method = 4;
        c.alpha_quality = std::max<int>(q, 35);
    } else {
        c.lossless = 1;
        c.quality = 75;
        c.method = 3;
        c.alpha_quality = 100;
    }
    c.thread_level = 1;
}

}  // namespace

// Adding half the divisor rounds to nearest: 100/3 becomes (100 + 1) / 3 = 33. A zero denominator
// counts as 1, and a zero delay comes out as 10.
std::int32_t gif_frame_duration_ms(std::uint32_t num, std::uint32_t den) {
    const std::uint64_t d = std::max<std::uint32_t>(den, 1);
    const std::uint64_t ms = (std::uint64_t(num) + d / 2) / d;
    if (ms <= 10) return 10;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(ms, kMaxMs));
}

std::uint64_t animation_frame_cap() { return g_frame_cap.load(std::memory_order_relaxed); }
void set_animation_frame_cap(std::uint64_t bytes) { g_frame_cap.store(bytes, std::memory_order_relaxed); }

// The product is formed in 128 bits because a frame count times two 32-bit sides can exceed 64.
// Reaching the cap exactly is allowed, and a refusal leaves `held` unchanged. With the default
// cap, 536 frames of 1000 x 1000 (2144000000 bytes) pass and 537 are refused.
Result<void> hold_frame_bytes(std::uint64_t& held, std::uint64_t count, std::uint32_t width, std::uint32_t height) {
    const unsigned __int128 add = static_cast<unsigned __int128>(count) * width * height * 4;
    if (add + held > animation_frame_cap()) return err(kAnimationFrameCapText);
    held += static_cast<std::uint64_t>(add);
    return {};
}

Result<void> hold_bytes(std::uint64_t& held, std::uint64_t bytes) {
    if (static_cast<unsigned __int128>(held) + bytes > animation_frame_cap()) return err(kAnimationFrameCapText);
    held += bytes;
    return {};
}

namespace detail {

// Owns the decoder, so deleting the State releases it on every path. `index` counts calls to next
// and serves only the error text.
struct AnimWebpReader::State {
    WebPAnimDecoder* dec = nullptr;
    WebPAnimInfo info{};
    std::size_t index = 0;
    ~State() { WebPAnimDecoderDelete(dec); }
};

namespace {
std::string invalid_data() { return std::string(kDecodeFailed) + "invalid animated WebP data"; }
}  // namespace

// Walks the container and the frame headers without decoding pixels, so the memory need is known
// before it is spent. The demuxer refers to the caller's bytes and is released on each return.
Result<AnimWebpLayout> AnimWebpReader::probe(Bytes bytes) {
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return err(invalid_data());
    AnimWebpLayout layout;
    layout.width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    layout.height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    layout.frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    // A lossless frame is decoded into a buffer of its own (4 bytes a pixel), a lossy
    // frame's alpha plane too (about 2 a pixel); lossy colour goes straight to the canvas.
    std::uint64_t largest = 0;
    WebPIterator it;
    // Frame numbers start at 1 in the demuxer. Once this call succeeds, the iterator must be
    // released after the loop.
    if (WebPDemuxGetFrame(demux.get(), 1, &it)) {
        do {
            WebPBitstreamFeatures f;
            // Four bytes a pixel is the starting assumption, so a frame whose features cannot be
            // read is counted at the highest rate. Format 1 is lossy.
            std::uint64_t per_pixel = 4;
            if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &f) == VP8_STATUS_OK && f.format == 1)
                per_pixel = f.has_alpha ? 2 : 0;
            // Frames are decoded one after another, so only the largest buffer counts, not the
            // sum.
            largest = std::max(largest, per_pixel * std::uint64_t(it.width) * std::uint64_t(it.height));
        } while (WebPDemuxNextFrame(&it));
        WebPDemuxReleaseIterator(&it);
    }
    // Two RGBA canvases plus that buffer: a 100 x 50 canvas with a full-size lossless frame gives
    // 40000 + 20000 = 60000 bytes.
    layout.decoder_bytes = 2 * 4 * std::uint64_t(layout.width) * layout.height + largest;
    return layout;
}

Result<AnimWebpReader> AnimWebpReader::open(Bytes bytes, const AnimWebpLayout& layout, std::uint64_t& held) {
    // The charge comes before the allocation and is not taken back if a later step fails.
    QV_TRY(hold_bytes(held, layout.decoder_bytes));
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return err(invalid_data());
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    auto s = std::make_unique<State>();
    // The decoder keeps reading from the caller's bytes, which must stay alive and unchanged as
    // long as the reader does.
    s->dec = WebPAnimDecoderNew(&data, &opts);
    if (!s->dec || !WebPAnimDecoderGetInfo(s->dec, &s->info)) return err(invalid_data());
    return AnimWebpReader(s.release());
}

// Clearing the source leaves one owner, so the State is deleted once. A moved-from reader may only
// be destroyed, since its accessors dereference the pointer.
AnimWebpReader::AnimWebpReader(AnimWebpReader&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
AnimWebpReader::~AnimWebpReader() { delete s_; }
std::uint32_t AnimWebpReader::width() const { return s_->info.canvas_width; }
std::uint32_t AnimWebpReader::height() const { return s_->info.canvas_height; }
std::uint32_t AnimWebpReader::loop_count() const { return s_->info.loop_count; }
std::uint32_t AnimWebpReader::background() const { return s_->info.bgcolor; }
std::uint32_t AnimWebpReader::frame_count() const { return s_->info.frame_count; }
bool AnimWebpReader::has_more() const { return WebPAnimDecoderHasMoreFrames(s_->dec) != 0; }

Result<const std::uint8_t*> AnimWebpReader::next(std::int32_t& end) {
    std::uint8_t* buf = nullptr;
    int ts = 0;
    // The index advances before decoding, so a failure names the zero-based frame that was being
    // read.
    const std::size_t i = s_->index++;
    if (!WebPAnimDecoderGetNext(s_->dec, &buf, &ts) || !buf)
        return err(std::string(kDecodeFailed) + "frame " + std::to_string(i) + " could not be decoded");
    end = ts;
    return static_cast<const std::uint8_t*>(buf);
}

bool init_webp_config(WebPConfig& config) {
    // Passing the ABI version of the headers lets libwebp refuse when the linked library does not
    // match them.
    return WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75, WEBP_ENCODER_ABI_VERSION) != 0;
}

struct AnimWebpWriter::State {
    WebPAnimEncoder* enc = nullptr;
    WebPConfig config;
    std::uint32_t width = 0, height = 0;
};

// A constructor cannot return an error, so an oversized canvas or a failed set-up leaves `enc`
// null; add and finish test for that and report it.
AnimWebpWriter::AnimWebpWriter(std::uint32_t width, std::uint32_t height, const WebPConfig& config)
    : s_(new State) {
    s_->config = config;
    s_->width = width;
    s_->height = height;
    WebPAnimEncoderOptions opts;
    if (WebPAnimEncoderOptionsInit(&opts) && width <= WEBP_MAX_DIMENSION && height <= WEBP_MAX_DIMENSION)
        s_->enc = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &opts);
}

AnimWebpWriter::~AnimWebpWriter() {
    if (s_->enc) WebPAnimEncoderDelete(s_->enc);
    delete s_;
}

namespace {
std::string encoder_error(WebPAnimEncoder* enc) {
    const char* e = enc ? WebPAnimEncoderGetError(enc) : nullptr;
    return e && *e ? std::string(e) : std::string("Unknown error");
}
}  // namespace

// The timestamp is the frame's start. Its duration becomes known only when the next frame arrives,
// which is why the callers add a closing copy.
Result<void> AnimWebpWriter::add(const PixelImage& rgba, std::int32_t timestamp) {
    if (!s_->enc)
        return err("canvas " + std::to_string(s_->width) + " x " + std::to_string(s_->height) +
                   " is outside libwebp's limit of " + std::to_string(WEBP_MAX_DIMENSION) + " pixels");
    if (rgba.width != s_->width || rgba.height != s_->height) return err("frame size differs from the canvas");
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return err(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    // Keeps the picture in ARGB; a conversion to YUV here would already lose colour before a
    // lossless encode.
    pic.use_argb = 1;
    pic.width = static_cast<int>(rgba.width);
    pic.height = static_cast<int>(rgba.height);
    if (!WebPPictureImportRGBA(&pic, rgba.data.data(), static_cast<int>(rgba.width * 4))) {
        // The code is read before the picture is freed, and the picture is freed before returning.
        const int code = pic.error_code;
        WebPPictureFree(&pic);
        return err(webp_error_name(code));
    }
    const int ok = WebPAnimEncoderAdd(s_->enc, &pic, timestamp, &s_->config);
    // The encoder needs the picture only during the call, so it is freed on success and failure
    // alike.
    WebPPictureFree(&pic);
    if (!ok) return err(encoder_error(s_->enc));
    return {};
}

Result<ByteBuffer> AnimWebpWriter::finish(std::int32_t loop_count, std::uint32_t background) {
    if (!s_->enc) return err(encoder_error(nullptr));
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAssemble(s_->enc, &assembled)) return err(encoder_error(s_->enc));
    // With copying off, the mux points into `assembled`, which may therefore be cleared only after
    // the mux is deleted.
    WebPMux* mux = WebPMuxCreate(&assembled, 0);
    if (!mux) {
        WebPDataClear(&assembled);
        return err(mux_error_name(WEBP_MUX_BAD_DATA));
    }
    // A single-frame result is a still image: it has no animation parameters to set.
    std::uint32_t flags = 0;
    WebPMuxError e = WebPMuxGetFeatures(mux, &flags);
    if (e == WEBP_MUX_OK && !(flags & ANIMATION_FLAG)) {
        WebPMuxDelete(mux);
        ByteBuffer still(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        return still;
    }
    WebPMuxAnimParams params;
    params.bgcolor = background;
    // Zero means endless repetition, and a negative count is treated the same way.
    params.loop_count = std::max(loop_count, 0);
    // Each step runs only if the one before it succeeded, so `e` keeps the first failure, and the
    // clean-up below is shared.
    if (e == WEBP_MUX_OK) e = WebPMuxSetAnimationParams(mux, &params);
    WebPData out;
    WebPDataInit(&out);
    if (e == WEBP_MUX_OK) e = WebPMuxAssemble(mux, &out);
    WebPMuxDelete(mux);
    if (e != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        WebPDataClear(&out);
        return err(mux_error_name(e));
    }
    ByteBuffer bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&assembled);
    WebPDataClear(&out);
    return bytes;
}

}  // namespace detail

Result<WebpAnimation> decode_animated_webp(Bytes bytes) {
    // Every frame is kept whole besides what the decoder holds.
    auto layout = detail::AnimWebpReader::probe(bytes);
    if (!layout.ok()) return err(layout.error());
    std::uint64_t held = 0;
    // All frames are charged together from the container's count, before the decoder is opened and
    // before any canvas is copied.
    QV_TRY(hold_frame_bytes(held, layout->frames, layout->width, layout->height));
    auto reader = detail::AnimWebpReader::open(bytes, *layout, held);
    if (!reader.ok()) return err(reader.error());
    const std::uint32_t w = reader->width(), h = reader->height();
    // Checked before multiplying by 4, so the byte count cannot wrap where size_t is narrow.
    if (std::uint64_t(w) * h > std::numeric_limits<std::size_t>::max() / 8) return err("动态 WebP 帧像素数据无效");
    const std::size_t frame_bytes = std::size_t(w) * h * 4;
    WebpAnimation anim;
    // The encoder later takes the count as a signed 32-bit number, so larger values are cut to its
    // maximum.
    anim.loop_count = std::min<std::uint32_t>(reader->loop_count(), 2147483647u);
    anim.background = reader->background();
    while (reader->has_more()) {
        WebpFrame f;
        auto canvas = reader->next(f.end);
        if (!canvas.ok()) return err(canvas.error());
        // The canvas belongs to the decoder and changes on the next call, so each frame takes its
        // own copy.
        f.image = PixelImage{w, h, Layout::RGBA8, std::vector<std::uint8_t>(*canvas, *canvas + frame_bytes)};
        anim.frames.push_back(std::move(f));
    }
    if (anim.frames.size() < 2) return err("WebP 不包含多个动画帧");
    return anim;
}

// Quality is clamped by mode: balanced turns 60 into 78 and 95 into 88, small stops at 58, and
// other modes accept 1 to 100. A result of 100 selects lossless coding in animation_config.
std::uint8_t gif_quality_for_mode(const WatcherSettings& s) {
    if (s.mode == "lossless") return 100;
    if (s.mode == "balanced") return static_cast<std::uint8_t>(std::clamp<int>(s.quality, 78, 88));
    const int hi = s.mode == "small" ? 58 : 100;
    return static_cast<std::uint8_t>(std::clamp<int>(s.quality, 1, hi));
}

std::int32_t closing_timestamp(std::size_t n, std::int32_t last_start, std::int32_t total) {
    const std::int64_t p = add_ms(last_start, 10);
    const std::int64_t t = total;
    // Solves m + m / n = T with rounding. For 3 frames, last start 200 and T = 300, m = (900 + 1)
    // / 4 = 225; libwebp then adds the average 225 / 3 = 75 and ends at 300.
    const std::int64_t m = (std::int64_t(n) * std::max<std::int64_t>(t, 10) + std::int64_t(n / 2)) /
                           (std::int64_t(n) + 1);
    // The result stays at least 10 ms after the last start, so timestamps keep rising, and goes
    // beyond T only when that minimum demands it. With last start 990 and T = 1000 it is 1000.
    return static_cast<std::int32_t>(std::min(std::max(m, p), std::max(p, t)));
}

// Returns one entry more than `ends`: the starts, then the total. Ends 5, 40, 40 give 0, 10, 40,
// 50, since a frame that would last under 10 ms pushes later ones back.
std::vector<std::int32_t> webp_timestamps(const std::vector<std::int32_t>& ends) {
    std::vector<std::int32_t> t{0};
    for (std::int32_t end : ends) t.push_back(std::max(add_ms(t.back(), 10), end));
    return t;
}

namespace {

Result<ByteBuffer> with_prefix(Result<ByteBuffer> r) {
    if (!r.ok()) return err(std::string(kEncodeFailed) + r.error());
    return r;
}

Result<bool> animation_webp_config(WebPConfig& config, std::uint8_t quality) {
    if (!detail::init_webp_config(config)) return err("无法初始化动态 WebP 编码器");
    animation_config(config, quality);
    return true;
}

}  // namespace

// Expects frames already at canvas size and adds no closing copy, so the last frame gets libwebp's
// average duration.
Result<ByteBuffer> encode_webp_frames(const std::vector<AnimationFrame>& frames, std::uint32_t width,
                                      std::uint32_t height, std::uint8_t quality, std::int32_t loop_count,
                                      std::uint32_t background) {
    WebPConfig config;
    QV_TRY(animation_webp_config(config, quality));
    detail::AnimWebpWriter writer(width, height, config);
    for (const AnimationFrame& f : frames) {
        auto added = writer.add(f.image, f.start);
        if (!added.ok()) return err(std::string(kEncodeFailed) + added.error());
    }
    return with_prefix(writer.finish(loop_count, background));
}

Result<ByteBuffer> encode_animated_webp(const WebpAnimation& anim, std::uint32_t width, std::uint32_t height,
                                        std::uint8_t quality, const FrameHook& hook) {
    if (anim.frames.empty()) return err("WebP 不包含多个动画帧");
    WebPConfig config;
    QV_TRY(animation_webp_config(config, quality));
    std::vector<std::int32_t> ends;
    for (const WebpFrame& f : anim.frames) ends.push_back(f.end);
    const auto t = webp_timestamps(ends);
    detail::AnimWebpWriter writer(width, height, config);
    PixelImage last;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        // Tested once per frame, so a cancel takes effect after at most one frame's resize and
        // encode.
        if (cancel::requested()) return err(std::string(cancel::kCancelledText));
        auto frame = lanczos_to(anim.frames[i].image, width, height);
        if (!frame.ok()) return err(frame.error());
        // The hook changes the resized copy; the decoded animation stays as it was.
        if (hook) hook(*frame);
        auto added = writer.add(*frame, t[i]);
        if (!added.ok()) return err(std::string(kEncodeFailed) + added.error());
        last = std::move(*frame);
    }
    const std::size_t n = anim.frames.size();
    // `last` already carries the resize and the hook, so the closing copy matches the frame before
    // it. t[n - 1] is its start and t[n] the total length.
    auto added = writer.add(last, closing_timestamp(n, t[n - 1], t[n]));
    if (!added.ok()) return err(std::string(kEncodeFailed) + added.error());
    return with_prefix(writer.finish(static_cast<std::int32_t>(anim.loop_count), anim.background));
}

// Streams the GIF: one composed frame and the last prepared one are held at a time.
Result<ByteBuffer> gif_to_animated_webp(Bytes gif_bytes, std::uint32_t width, std::uint32_t height,
                                        std::uint8_t quality, const FrameHook& hook) {
    auto composer = gif::Composer::open(gif_bytes);
    if (!composer.ok()) return err(composer.error());
    WebPConfig config;
    QV_TRY(animation_webp_config(config, quality));
    detail::AnimWebpWriter writer(width, height, config);
    PixelImage last;
    std::size_t n = 0;
    std::int32_t t = 0, last_start = 0;
    for (;;) {
        auto next = composer->next_frame();
        if (!next.ok()) return err(next.error());
        // A successful but empty result marks the end of the GIF.
        if (!*next) break;
        const std::int32_t d = gif_frame_duration_ms((*next)->delay_numerator, (*next)->delay_denominator);
        auto frame = lanczos_to((*next)->canvas, width, height);
        if (!frame.ok()) return err(frame.error());
        if (hook) hook(*frame);
        auto added = writer.add(*frame, t);
        if (!added.ok()) return err(std::string(kEncodeFailed) + added.error());
        last = std::move(*frame);
        last_start = t;
        // The end of this frame is the start of the next. Delays of 0 and 40 ms give starts 0 and
        // 10 and a total of 50, for which the closing copy lands at 33.
        t = add_ms(t, d);
        ++n;
    }
    if (n == 0) return err("GIF 不包含可编码的动画帧");
    auto added = writer.add(last, closing_timestamp(n, last_start, t));
    if (!added.ok()) return err(std::string(kEncodeFailed) + added.error());
    return with_prefix(writer.finish(0, 0));
}

Result<CompressOutput> animated_webp_route(ByteBuffer bytes, const WatcherSettings& s) {
    if (s.format != "keep" && s.format != "image/webp")
        return err("动态 WebP 只能保持 WebP 格式，不能转换为静态图片格式");
    auto anim = decode_animated_webp(bytes);
    if (!anim.ok()) return err(anim.error());
    const std::uint32_t w = anim->frames[0].image.width, h = anim->frames[0].image.height;
    const auto [tw, th] = resize_target(w, h, resize_fields(s));
    const bool same_size = tw == w && th == h;
    // Decoding has already succeeded here, so broken or single-frame input is refused even when
    // the bytes would be returned untouched.
    if (s.mode == "lossless" && s.format == "keep" && same_size) return CompressOutput{std::move(bytes), "webp"};
    auto r = encode_animated_webp(*anim, tw, th, gif_quality_for_mode(s));
    if (!r.ok()) return err(r.error());
    // A resized result is returned whatever its size, because the input has the wrong dimensions.
    // At the same size, preventLarger lets accepted_auto decide whether the new file replaces the
    // input.
    if (!same_size || !s.preventLarger || accepted_auto(r->size(), bytes.size()))
        return CompressOutput{std::move(*r), "webp"};
    return CompressOutput{std::move(bytes), "webp"};
}

}  // namespace quorvex::engine
