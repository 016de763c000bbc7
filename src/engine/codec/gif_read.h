// GIF reader (giflib), frame by frame, in two forms: raw frames as stored, and full-canvas
// RGBA frames composed with the disposal rules.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/codec/raster.h"

namespace quorvex::engine::gif {

inline constexpr std::uint64_t kFrameMemoryLimit = 50000000;
inline constexpr const char* kFrameMemoryLimitText =
    "GIF frame exceeds the decoder memory limit of 50000000 bytes";
inline constexpr const char* kNoImageText = "file does not contain any image data";

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct GraphicControl {
    int disposal = 0;            // 0 unspecified, 1 keep, 2 background, 3 previous
    int transparent_index = -1;  // -1: none
    std::uint16_t delay_cs = 0;  // centiseconds
    bool user_input = false;
};

struct RawFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool local_palette = false;
    std::vector<Rgb> palette;           // the frame's own: local, else the global one
    std::vector<std::uint8_t> indices;  // width * height, rows in display order
    GraphicControl control;
};

struct ComposedFrame {
    PixelImage canvas;  // RGBA8, logical-screen size
    std::uint32_t delay_numerator = 0;  // milliseconds: centiseconds * 10
    std::uint32_t delay_denominator = 1;
    GraphicControl control;
};

// Frames of a GIF and the pixels their rectangles cover, read from the block structure
// alone (no image data is decoded). Counting stops at the trailer or at the first damaged
// or truncated block.
struct Census {
    std::uint64_t frames = 0;
    std::uint64_t frame_pixels = 0;
};
Census census(Bytes bytes);

// Both readers borrow the bytes: they must outlive the reader. Opening refuses a file whose
// frames, all decoded, would exceed the total cap on decoded animation frames
// (kAnimationFrameCapText): raw frames count their own rectangle, composed frames the whole
// logical screen, 4 bytes per pixel.
class Reader {
public:
    // `first_frame_only` is for readers of a still image, which never decode the rest.
    static Result<Reader> open(Bytes bytes, bool first_frame_only = false);
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    std::uint16_t screen_width() const;
    std::uint16_t screen_height() const;
    const std::vector<Rgb>& global_palette() const { return global_palette_; }
    int background_index() const;
    // NETSCAPE2.0 / ANIMEXTS1.0 loop count (0 = forever) as far as read so far.
    std::optional<std::uint16_t> loop_count() const { return loop_count_; }

    // The next frame, nullopt at the trailer. A file without any image fails with
    // kNoImageText.
    Result<std::optional<RawFrame>> next_frame();

    struct State;  // giflib handle and the input; defined in the source file

private:
    explicit Reader(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
    std::vector<Rgb> global_palette_;
    std::optional<std::uint16_t> loop_count_;
    int frames_read_ = 0;
    bool done_ = false;
};

class Composer {
public:
    // Fails with kFrameMemoryLimitText when one canvas would exceed the frame limit.
    static Result<Composer> open(Bytes bytes, bool first_frame_only = false);
    Reader& reader() { return reader_; }
    Result<std::optional<ComposedFrame>> next_frame();

private:
    explicit Composer(Reader r) : reader_(std::move(r)) {}
    Reader reader_;
    PixelImage canvas_;
    std::vector<std::uint8_t> saved_;  // canvas before a frame with disposal 3
    std::optional<RawFrame> pending_dispose_;
};

}  // namespace quorvex::engine::gif

namespace quorvex::engine {

Result<Dimensions> probe_gif(ByteSource& src);
// The first composed frame as RGBA8.
Result<RasterImage> decode_gif(Bytes bytes);

}  // namespace quorvex::engine
