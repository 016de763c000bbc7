/*
 * Recognises, measures and renders SVG through librsvg and cairo. parse_svg loads the document,
 * sets its resolution and stores the size found by document_size; svg_size and render_svg both
 * start from it and round with pixel_side, so the reported and the rendered size agree. render_svg
 * has cairo draw into the result's own buffer and then converts the pixels to straight RGBA in
 * place. Failures come back as error results, with librsvg's message added where it gives one.
 */
#include "engine/svg/svg.h"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "common/text.h"
#include "engine/pixels/premultiplied.h"
#include "engine/svg/xml.h"
#include "platform/svg_fonts.h"

namespace quorvex::engine {

// Owns one reference to `handle`. The destructor body runs before the members are destroyed, so
// the handle is released while `fonts` is still held.
struct SvgDocument::Impl {
    RsvgHandle* handle = nullptr;
    float width = 0;
    float height = 0;
    std::shared_ptr<const platform::SvgFontDatabase> fonts;

    ~Impl() {
        if (handle) g_object_unref(handle);
    }
};

SvgDocument::SvgDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, after Impl is defined, because unique_ptr needs the complete type to destroy it.
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;
float SvgDocument::width() const { return impl_->width; }
float SvgDocument::height() const { return impl_->height; }

namespace {

constexpr double kDpi = 96.0;
// Pixels per em, whatever font size the document sets; an ex counts as half of it.
constexpr double kFontSize = 12.0;
// What percentages refer to when there is no usable view box.
constexpr double kDefaultSide = 100.0;

std::string_view as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Both XML readers refuse an XML declaration after a BOM or white space, so both get the
// text without them.
std::string_view stripped(std::string_view text) { return text.substr(xml::leading_bom_and_space(text)); }

bool is_percent(const RsvgLength& l) { return l.unit == RSVG_UNIT_PERCENT; }

// The reader reports a missing width or height as 100 %.
bool is_missing(const RsvgLength& l) { return is_percent(l) && l.length == 1.0; }

// At 96 dpi, 1 in, 2.54 cm, 72 pt and 6 pc each come to 96 pixels. Percentages have no absolute
// size, so document_size handles them before calling this.
double absolute_px(const RsvgLength& l) {
    switch (l.unit) {
        case RSVG_UNIT_PX: return l.length;
        case RSVG_UNIT_EM: return l.length * kFontSize;
        case RSVG_UNIT_EX: return l.length * kFontSize / 2.0;
        case RSVG_UNIT_IN: return l.length * kDpi;
        case RSVG_UNIT_CM: return l.length * kDpi / 2.54;
        case RSVG_UNIT_MM: return l.length * kDpi / 25.4;
        case RSVG_UNIT_PT: return l.length * kDpi / 72.0;
        case RSVG_UNIT_PC: return l.length * kDpi / 6.0;
        default: return l.length;
    }
}

// Percentages are taken of the view box, or of the default side without one. With a 200 x 100 view
// box, a width of 400 px and no height, the height first comes out as 100 and is then corrected to
// 400 * 100 / 200 = 200.
void document_size(RsvgHandle* handle, double& width, double& height) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength w{1.0, RSVG_UNIT_PERCENT}, h{1.0, RSVG_UNIT_PERCENT};
    RsvgRectangle vb{0, 0, 0, 0};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &w, &has_h, &h, &has_vb, &vb);
    if (!has_w) w = {1.0, RSVG_UNIT_PERCENT};
    if (!has_h) h = {1.0, RSVG_UNIT_PERCENT};
    // A view box with a zero or negative side counts as absent, which also keeps the ratios below
    // from dividing by zero.
    const bool viewbox = has_vb && vb.width > 0 && vb.height > 0;
    const double base_w = viewbox ? vb.width : kDefaultSide;
    const double base_h = viewbox ? vb.height : kDefaultSide;
    width = is_percent(w) ? w.length * base_w : absolute_px(w);
    height = is_percent(h) ? h.length * base_h : absolute_px(h);
    if (viewbox) {
        // One side given, the other left out: the view box keeps the aspect ratio.
        if (!is_percent(w) && is_missing(h)) height = width * vb.height / vb.width;
        else if (!is_percent(h) && is_missing(w)) width = height * vb.width / vb.height;
    }
}

// Never returns 0: 0.4 rounds to 0 and becomes 1. The upper test keeps the cast within range.
std::uint32_t pixel_side(float v) {
    const double r = std::round(static_cast<double>(v));
    if (!(r > 0)) return 1;  // negative, zero and NaN
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// Frees the error, so the caller must not use it afterwards; null gives the fallback text.
std::string take_message(GError* e) {
    std::string m = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return m;
}

}  // namespace

bool is_svg(Bytes bytes) {
    const std::string_view all = as_text(bytes);
    if (!quorvex::text::is_valid_utf8(all)) return false;
    const std::string_view body = stripped(all);
    // A cheap look at the first character spares most other text the full XML parse.
    if (body.empty() || body.front() != '<') return false;
    auto doc = xml::parse(body);
    return doc.ok() && doc->root.local_name == "svg";
}

Result<SvgDocument> parse_svg(Bytes bytes) {
    auto fonts = platform::svg_font_database();
    const std::string_view body = stripped(as_text(bytes));
    // The stream reads the caller's memory without copying it, so `bytes` must stay alive until
    // loading ends. The load is synchronous, which lets the stream be released right after it.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    GError* error = nullptr;
    // No base file: only data: URLs resolve. The parser's safety limits stay on.
    RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    g_object_unref(stream);
    if (!handle) return err("SVG 无法解析：" + take_message(error));
    if (error) g_error_free(error);
    // The reader's default is 90 dpi.
    rsvg_handle_set_dpi(handle, kDpi);

    auto impl = std::make_unique<SvgDocument::Impl>();
    // From here on Impl's destructor releases the handle.
    impl->handle = handle;
    impl->fonts = std::move(fonts);
    double w = 0, h = 0;
    document_size(handle, w, h);
    impl->width = static_cast<float>(w);
    impl->height = static_cast<float>(h);
    return SvgDocument(std::move(impl));
}

Result<Dimensions> svg_size(Bytes bytes) {
    auto doc = parse_svg(bytes);
    if (!doc) return err(doc.error());
    return Dimensions{pixel_side(doc->width()), pixel_side(doc->height())};
}

Result<PixelImage> render_svg(Bytes bytes) {
    auto doc = parse_svg(bytes);
    if (!doc) return err(doc.error());
    const std::uint32_t width = pixel_side(doc->width());
    const std::uint32_t height = pixel_side(doc->height());
    // Widened to 64 bits so the product of two 32-bit sides cannot wrap.
    if (std::uint64_t{width} * height > kSvgPixelLimit) return err("SVG 超过 6400 万像素");

    // The canvas is the answer's own buffer, zeroed (fully transparent), rows packed.
    PixelImage out;
    out.width = width;
    out.height = height;
    out.layout = Layout::RGBA8;
    // The buffer is allocated at 4 bytes a pixel and later read without row gaps, so any other
    // stride is refused. cairo reports an unusable width as a negative stride.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
    if (stride < 0 || static_cast<std::size_t>(stride) != std::size_t{width} * 4) return err("无法创建 SVG 画布");
    // Turns a failed allocation of a large canvas into an error result instead of an exception.
    try {
        out.data.resize(std::size_t{width} * height * 4);
    } catch (const std::bad_alloc&) {
        return err("无法创建 SVG 画布");
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        out.data.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height), stride);
    // cairo reports failure through an error surface, not a null pointer, and that surface is
    // destroyed like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return err("无法创建 SVG 画布");
    }
    cairo_t* cr = cairo_create(surface);
    // The unrounded size: a document 100.4 wide is drawn at 100.4 on a canvas of 100 pixels, not
    // squeezed to fit.
    const RsvgRectangle viewport{0, 0, static_cast<double>(doc->width()), static_cast<double>(doc->height())};
    GError* error = nullptr;
    const gboolean rendered = rsvg_handle_render_document(doc->impl().handle, cr, &viewport, &error);
    // The status and the data pointer are read while `cr` and `surface` still exist, and the flush
    // completes pending drawing before the bytes are used directly. The pixels outlive the surface
    // because `out` owns them.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    cairo_surface_destroy(surface);
    if (!rendered) return err("SVG 渲染失败：" + take_message(error));
    if (!drawn || data != out.data.data()) return err("SVG 像素无效");

    // Native-endian 32-bit words with alpha in the high byte, to R, G, B, A in place.
    std::uint8_t* px = out.data.data();
    for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i, px += 4) {
        // The whole word is copied out before its bytes are overwritten: 0x80402010 becomes 40,
        // 20, 10, 80 in hex.
        std::uint32_t p;
        std::memcpy(&p, px, 4);
        px[0] = static_cast<std::uint8_t>(p >> 16);
        px[1] = static_cast<std::uint8_t>(p >> 8);
        px[2] = static_cast<std::uint8_t>(p);
        px[3] = static_cast<std::uint8_t>(p >> 24);
    }
    // Has to follow the reordering, because it expects alpha in the fourth byte.
    unpremultiply_rgba8(out.data.data(), std::size_t{width} * height);
    return out;
}

}  // namespace quorvex::engine
