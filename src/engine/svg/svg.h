// SVG documents: content sniffing, the document reader (librsvg at 96 dpi), the pixel size
// and rasterising to straight-alpha RGBA.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixels/dimensions.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

inline constexpr std::uint64_t kSvgPixelLimit = 67'108'864;  // 2^26

// An owned parsed document with its size in px at 96 dpi. It keeps the font database
// alive for as long as it lives.
class SvgDocument {
public:
    struct Impl;
    explicit SvgDocument(std::unique_ptr<Impl> impl);
    SvgDocument(SvgDocument&&) noexcept;
    SvgDocument& operator=(SvgDocument&&) noexcept;
    ~SvgDocument();

    float width() const;
    float height() const;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// UTF-8 text whose root element, after leading byte-order marks and white space, is
// named svg in any namespace; parsed within the XML node limit. Never fails.
bool is_svg(Bytes bytes);

// Fails with "SVG 无法解析：" and the reader's message. References other than data: URLs
// (files, relative names, http) load nothing.
Result<SvgDocument> parse_svg(Bytes bytes);

// The document size, each side rounded half away from zero, saturated to 32 bits, at least 1.
Result<Dimensions> svg_size(Bytes bytes);

// 8-bit RGBA at the rounded document size, straight alpha; at most kSvgPixelLimit pixels.
Result<PixelImage> render_svg(Bytes bytes);

}  // namespace quorvex::engine
