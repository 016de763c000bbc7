/*
 * Encodes an image as binary PPM or PAM: each writer converts the pixels to a fixed 8-bit layout,
 * then with_header joins the text header and the pixel bytes in one buffer.
 */
#include <string>

#include "engine/codec/image_writers.h"

namespace quorvex::engine {

namespace {

std::vector<std::uint8_t> with_header(const std::string& header, const PixelImage& img) {
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), img.data.begin(), img.data.end());
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> write_ppm(const PixelImage& image) {
    const PixelImage rgb = to_rgb8(image);
    // Pixel bytes start right after the header's last newline: a 2x1 image gives "P6\n2 1\n255\n"
    // and then 6 bytes.
    return with_header("P6\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n", rgb);
}

Result<std::vector<std::uint8_t>> write_pam(const PixelImage& image) {
    const PixelImage rgba = to_rgba8(image);
    return with_header("P7\nWIDTH " + std::to_string(rgba.width) + "\nHEIGHT " + std::to_string(rgba.height) +
                           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                       rgba);
}

}  // namespace quorvex::engine
