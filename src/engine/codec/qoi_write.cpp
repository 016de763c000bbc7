/*
 * Encodes RGB8 or RGBA8 pixels as QOI in memory and refuses other layouts instead of converting
 * them, so the caller converts first.
 */
#include <cstdlib>
#include <string>

// The implementation of the header-only codec is compiled with the reader.
#include <qoi.h>

#include "engine/codec/image_writers.h"

namespace quorvex::engine {

Result<std::vector<std::uint8_t>> write_qoi(const PixelImage& image) {
    if (image.layout != Layout::RGB8 && image.layout != Layout::RGBA8)
        return err(std::string("QOI writer: unsupported pixel layout ") + layout_name(image.layout));
    qoi_desc desc;
    desc.width = image.width;
    desc.height = image.height;
    desc.channels = image.layout == Layout::RGBA8 ? 4 : 3;
    desc.colorspace = QOI_SRGB;
    int len = 0;
    void* p = qoi_encode(image.data.data(), &desc, &len);
    if (!p) return err("QOI writer: image too large for QOI");
    // The codec allocates its output with malloc, so the bytes are copied into the vector and the
    // original is released with free.
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + len);
    std::free(p);
    return out;
}

}  // namespace quorvex::engine
