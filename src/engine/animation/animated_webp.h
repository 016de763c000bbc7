// Animated WebP recognition.
#pragma once

#include "engine/codec/source.h"

namespace quorvex::engine {

// A RIFF/WEBP file with the VP8X animation flag, or with an ANIM or ANMF chunk.
bool is_animated_webp(Bytes bytes);

}  // namespace quorvex::engine
