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
#include "engine/pixels/pixel.h"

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

// A conversion to 8-bit sRGB RGB for decoders that convert row by row.
class SrgbRows {
public:
    // CMYK samples through a CMYK profile. `inverted`: the Adobe convention of 255 - ink,
    // which Adobe's JPEGs store.
    static std::optional<SrgbRows> from_cmyk(Bytes icc, bool inverted);
    // 8-bit RGB of `source`; none when convert_to_srgb would leave such pixels as they are.
    static std::optional<SrgbRows> from_rgb8(const ColourSource& source);
    SrgbRows(SrgbRows&&) noexcept;
    SrgbRows& operator=(SrgbRows&&) noexcept;
    ~SrgbRows();
    // `in` and `out` may be the same pixels.
    void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;
    // Rows of `pixels` pixels each, in place, spread over the data-parallel pool.
    void convert_rows(std::uint8_t* const* rows, std::size_t count, std::size_t pixels) const;
    // Whether the conversion runs on tables of its own rather than through the library.
    bool own_tables() const { return matrix_ != nullptr; }

    struct MatrixShaper;

private:
    explicit SrgbRows(void* transform);
    explicit SrgbRows(std::unique_ptr<const MatrixShaper> m);
    void* transform_ = nullptr;
    // Matrix/TRC profiles in 8 bits take tables of their own (colour_matrix.h).
    std::unique_ptr<const MatrixShaper> matrix_;
};

}  // namespace quorvex::engine
