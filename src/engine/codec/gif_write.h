// GIF89a output over giflib, in memory, and the RGBA-to-frame builder that picks a
// palette of at most 256 colours.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"

namespace quorvex::engine {

// One image of a GIF with its own (local) colour table.
struct GifFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    // RGB triples, 1..256 entries, padded when written; empty: no local table, the frame
    // uses the global one.
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> indices;  // width x height, rows top to bottom
    std::optional<std::uint8_t> transparent;
    std::uint16_t delay = 0;     // hundredths of a second
    std::uint8_t disposal = 0;   // 0 unspecified, 1 leave, 2 restore background, 3 previous
    bool user_input = false;
    bool interlaced = false;
};

// Alpha 0 becomes the transparent colour, any other alpha counts as opaque. At most 256
// distinct colours are kept exactly; beyond that NeuQuant runs with sample factor `speed`
// (1..30): 255 learnt colours plus a reserved transparent entry when the frame has
// transparent pixels, else 256.
GifFrame gif_frame_from_rgba(const std::uint8_t* rgba, std::uint16_t width, std::uint16_t height, int speed);

class GifWriter {
public:
    // Logical screen of width x height; global_palette (RGB triples, may be empty for no
    // global table) is padded to a power of two.
    static Result<GifWriter> create(std::uint16_t width, std::uint16_t height,
                                    const std::vector<std::uint8_t>& global_palette = {},
                                    std::uint8_t background = 0);
    GifWriter(GifWriter&&) noexcept;
    GifWriter& operator=(GifWriter&&) noexcept;
    ~GifWriter();

    // NETSCAPE2.0 block; 0 repeats forever. Write before the first frame.
    Result<void> write_loop(std::uint16_t repeat_count);
    // Graphic control extension, image descriptor with the frame's local colour table (if
    // any), then the LZW-coded lines (in pass order when interlaced).
    Result<void> write_frame(const GifFrame& frame);
    // Trailer; answers the whole file.
    Result<std::vector<std::uint8_t>> finish();

private:
    struct State;
    explicit GifWriter(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace quorvex::engine
