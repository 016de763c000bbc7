// Animated WebP: decoding into full-canvas frames, encoding with libwebp's animation
// encoder, GIF to animated WebP, and the animated-WebP route of still compression.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/animation/animated_webp.h"
#include "engine/animation/animation_frame.h"
#include "engine/compress/compress.h"

struct WebPConfig;

namespace quorvex::engine {

// Frames held decoded at one time by an animation path (width x height x 4 per frame).
inline constexpr std::uint64_t kAnimationFrameCap = 2147483648u;
inline constexpr const char* kAnimationFrameCapText = "动画解码后的帧数据超过 2048 MB";
std::uint64_t animation_frame_cap();
// Tests lower the cap to reach the refusal with small files.
void set_animation_frame_cap(std::uint64_t bytes);
// Adds one frame of width x height to `held`; fails with kAnimationFrameCapText over the cap.
Result<void> hold_frame_bytes(std::uint64_t& held, std::uint64_t count, std::uint32_t width, std::uint32_t height);
// Adds `bytes` of working memory to `held`, under the same cap.
Result<void> hold_bytes(std::uint64_t& held, std::uint64_t bytes);

struct WebpFrame {
    PixelImage image;      // RGBA8 of the whole canvas
    std::int32_t end = 0;  // milliseconds at which the frame ends
};

struct WebpAnimation {
    std::vector<WebpFrame> frames;  // at least 2
    std::uint32_t loop_count = 0;   // 0 = forever
    std::uint32_t background = 0;
};

Result<WebpAnimation> decode_animated_webp(Bytes bytes);

// A GIF frame's delay in milliseconds, rounded, raised to 10 when 10 or less.
std::int32_t gif_frame_duration_ms(std::uint32_t numerator, std::uint32_t denominator);

// The quality the animation paths take from the settings (1..100).
std::uint8_t gif_quality_for_mode(const WatcherSettings& settings);

// The timestamp of the closing copy of the last frame (n frames, last start, length T);
// libwebp gives it about e / n, so the whole lasts close to T.
std::int32_t closing_timestamp(std::size_t frames, std::int32_t last_start, std::int32_t total);

// WebP timestamps of frames that end at `ends`: t0 = 0, t(i+1) = max(t(i) + 10, end(i)).
// The last entry is the animation's length T.
std::vector<std::int32_t> webp_timestamps(const std::vector<std::int32_t>& ends);

// frames: RGBA of exactly width x height, timestamps non-decreasing.
Result<ByteBuffer> encode_webp_frames(const std::vector<AnimationFrame>& frames, std::uint32_t width,
                                      std::uint32_t height, std::uint8_t quality, std::int32_t loop_count,
                                      std::uint32_t background);

// Called on every frame after resizing (the animation watermark).
using FrameHook = std::function<void(PixelImage&)>;

Result<ByteBuffer> encode_animated_webp(const WebpAnimation& animation, std::uint32_t width, std::uint32_t height,
                                        std::uint8_t quality, const FrameHook& hook = {});

// `hook` runs on every frame after resizing (the animation watermark).
Result<ByteBuffer> gif_to_animated_webp(Bytes gif, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                        const FrameHook& hook = {});

namespace detail {

// Streams frames into libwebp's animation encoder and sets loop count and background on
// the assembled file. Failures carry the bare description; callers add their prefix.
class AnimWebpWriter {
public:
    AnimWebpWriter(std::uint32_t width, std::uint32_t height, const WebPConfig& config);
    AnimWebpWriter(const AnimWebpWriter&) = delete;
    AnimWebpWriter& operator=(const AnimWebpWriter&) = delete;
    ~AnimWebpWriter();
    Result<void> add(const PixelImage& rgba, std::int32_t timestamp);
    // Closed without an end time: libwebp gives the last frame the average duration.
    Result<ByteBuffer> finish(std::int32_t loop_count, std::uint32_t background);

private:
    struct State;
    State* s_;
};

// What the container alone tells of an animated WebP.
struct AnimWebpLayout {
    std::uint32_t width = 0, height = 0;  // the canvas
    std::uint32_t frames = 0;
    // What libwebp's animation decoder holds while it runs: its canvas and previous canvas,
    // and the decoding buffer of the largest frame (lossless frames are decoded whole).
    std::uint64_t decoder_bytes = 0;
};

// libwebp's animation decoder, RGBA, one composed canvas at a time. Failures carry the
// text "动态 WebP 解码失败：" and a description.
class AnimWebpReader {
public:
    static Result<AnimWebpLayout> probe(Bytes bytes);
    // `layout` is probe's answer for the same bytes. Before the decoder allocates, what it
    // will hold is added to `held` against the total cap on decoded frames; `held` may
    // already count the caller's own buffers, and the caller goes on counting in it.
    static Result<AnimWebpReader> open(Bytes bytes, const AnimWebpLayout& layout, std::uint64_t& held);
    AnimWebpReader(AnimWebpReader&& other) noexcept;
    AnimWebpReader& operator=(AnimWebpReader&&) = delete;
    ~AnimWebpReader();
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t loop_count() const;
    std::uint32_t background() const;
    std::uint32_t frame_count() const;
    bool has_more() const;
    // The canvas after the next frame (width x height x 4 bytes, valid until the next
    // call) and the frame's end time.
    Result<const std::uint8_t*> next(std::int32_t& end);

private:
    struct State;
    explicit AnimWebpReader(State* s) : s_(s) {}
    State* s_;
};

// Default preset at quality 75; false when libwebp refuses.
bool init_webp_config(WebPConfig& config);

}  // namespace detail

}  // namespace quorvex::engine
