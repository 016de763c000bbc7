// The GIF raw reader over every frame, and the compositor over the first frames.
#include "engine/codec/gif_read.h"
#include "fuzz_target.h"

namespace gif = quorvex::engine::gif;

QUORVEX_FUZZ_TARGET(gif) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    if (auto reader = gif::Reader::open(bytes); reader.ok()) {
        for (;;) {
            auto frame = reader->next_frame();
            if (!frame.ok() || !*frame) break;
            const auto& f = **frame;
            QUORVEX_FUZZ_CHECK(f.indices.size() == std::size_t{f.width} * f.height);
        }
    }
    if (auto composer = gif::Composer::open(bytes); composer.ok()) {
        // Each composed frame is a whole canvas; a few show the disposal rules at work.
        for (int i = 0; i < 16; ++i) {
            auto frame = composer->next_frame();
            if (!frame.ok() || !*frame) break;
            const auto& c = (*frame)->canvas;
            QUORVEX_FUZZ_CHECK(c.data.size() == std::size_t{c.width} * c.height * 4);
        }
    }
    return 0;
}
