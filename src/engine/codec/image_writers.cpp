/*
 * Maps a pixel layout to a fixed string for error texts, a plain lookup without state.
 */
#include "engine/codec/image_writers.h"

namespace quorvex::engine {

const char* layout_name(Layout l) {
    switch (l) {
        case Layout::L8: return "L8";
        case Layout::LA8: return "LA8";
        case Layout::RGB8: return "RGB8";
        case Layout::RGBA8: return "RGBA8";
        case Layout::L16: return "L16";
        case Layout::LA16: return "LA16";
        case Layout::RGB16: return "RGB16";
        case Layout::RGBA16: return "RGBA16";
        case Layout::RGB32F: return "RGB32F";
        case Layout::RGBA32F: return "RGBA32F";
    }
    // Reached only by a value that matches no case above.
    return "unknown";
}

}  // namespace quorvex::engine
