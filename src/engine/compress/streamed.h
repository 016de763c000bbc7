// Compressing an image file read as the decoder goes, with the output written as the
// encoder makes it, on the roads that need neither whole: a JPEG recompressed at its own
// size by the manual settings. What it writes is what compress_image answers for the
// whole file, byte for byte, and so are its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/codec/sink.h"
#include "engine/codec/source.h"
#include "engine/compress/settings.h"
#include "engine/pixels/dimensions.h"

namespace quorvex::engine {

// Whether compress_image_streamed may take an input of this extension (as extension_for_mime
// gives it for "keep") with these settings; it may still answer nullopt for the content.
bool may_stream(const std::string& ext, const WatcherSettings& settings);

struct StreamedOutput {
    std::string ext;
    std::uint64_t size = 0;  // bytes written to the sink
    // The encoded image's size; none when the input itself was written.
    std::optional<Dimensions> dimensions;
    bool kept_input = false;
};

// nullopt when the input needs the road through memory (compress_image on the whole
// file); nothing of use is in the sink then. A failure may leave part of the output there.
std::optional<Result<StreamedOutput>> compress_image_streamed(ByteSource& in, const std::string& ext,
                                                              const WatcherSettings& settings, ByteSink& out);

}  // namespace quorvex::engine
