// Colour management of decoded pixels (Little CMS 2): what a file says about its colour
// space, and the conversion of its pixels to sRGB. Files that are sRGB already, or say
// nothing, keep their pixels as decoded; a profile that cannot be used is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/codec/source.h"
#include "engine/pixel.h"

namespace quorvex::engine {

// Coded colour (ITU-T H.273) of a HEIF or AVIF image.
struct CodedColour {
    std::uint16_t primaries = 2;  // 2: unspecified
    std::uint16_t transfer = 2;
};

struct ColourSource {
    std::vector<std::uint8_t> icc;  // an embedded ICC profile, whole
    bool srgb = false;              // PNG sRGB chunk: the pixels are sRGB whatever else it says
    std::optional<double> gamma;    // PNG gAMA: the file gamma (0.45455 for a display gamma of 2.2)
    // PNG cHRM: white x, y, then red, green and blue x, y.
    std::optional<std::array<double, 8>> chromaticities;
    std::optional<CodedColour> coded;

    bool empty() const { return icc.empty() && !srgb && !gamma && !chromaticities && !coded; }
};

// Converts the pixels to sRGB in place (perceptual intent, alpha untouched) when `source`
// names another colour space. Every layout; grey stays grey.
void convert_to_srgb(PixelImage& image, const ColourSource& source);

// Whether convert_to_srgb would change 8-bit RGB pixels of this source.
bool changes_rgb8(const ColourSource& source);

// CMYK samples to 8-bit sRGB through a CMYK profile. `inverted`: the Adobe convention of
// 255 - ink, which Adobe's JPEGs store.
class CmykToSrgb {
public:
    static std::optional<CmykToSrgb> from_icc(Bytes icc, bool inverted);
    CmykToSrgb(CmykToSrgb&&) noexcept;
    CmykToSrgb& operator=(CmykToSrgb&&) noexcept;
    ~CmykToSrgb();
    void convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const;

private:
    explicit CmykToSrgb(void* transform) : transform_(transform) {}
    void* transform_ = nullptr;
};

}  // namespace quorvex::engine
