/*
 * Reads the primary image of a HEIF container with libheif, either just its size or its pixels as
 * packed, straight-alpha sRGB RGBA. Both entry points go through open_primary, which parses the
 * container and returns an owning handle. decode_heif then checks the pixel limit, decodes, copies
 * the rows, undoes premultiplied alpha and converts the colours, using the profile that colour_of
 * takes from the same handle. The order of these last steps matters, since each works on the
 * result of the one before.
 */
#include "engine/codec/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/codec/colour_profile.h"
#include "engine/pixels/premultiplied.h"

namespace quorvex::engine {
namespace {

constexpr const char* kInfoPrefix = "无法读取 HEIC／HEIF 信息：";
constexpr const char* kDecodePrefix = "无法解码 HEIC／HEIF 照片：";

// These deleters let unique_ptr release the libheif objects on every early return.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(const heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HandlePtr = std::unique_ptr<const heif_image_handle, HandleFree>;

// Copies the text into a string at once, because the library may own it through a context that is
// about to be freed. A null or empty message becomes "unknown error".
std::string message(const heif_error& e) { return e.message && *e.message ? e.message : "unknown error"; }

std::string pixel_limit_text(std::uint64_t w, std::uint64_t h) {
    return "image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels exceeds the limit of " +
           std::to_string(kHeifPixelLimit) + " pixels";
}

// The primary image's handle; the handle keeps the context alive. `bytes` must outlive it.
Result<HandlePtr> open_primary(Bytes bytes) {
    // Released when this function returns; the handle holds its own reference to what it needs.
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) return err("out of memory");
    // The library's own limit is per side (32768); the pixel count is checked here.
    heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(kHeifPixelLimit));
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return err(message(e));
    heif_image_handle* handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &handle);
    if (e.code != heif_error_Ok) return err(message(e));
    return HandlePtr(handle);
}

// The ICC profile of a colr box, else its coded primaries and transfer.
ColourSource colour_of(const heif_image_handle* h) {
    ColourSource c;
    if (const std::size_t n = heif_image_handle_get_raw_color_profile_size(h); n > 0) {
        // The buffer is sized before the read, so a failed read must clear it again, or its zero
        // bytes would pass for a profile. The coded values are tried next.
        c.icc.resize(n);
        if (heif_image_handle_get_raw_color_profile(h, c.icc.data()).code == heif_error_Ok) return c;
        c.icc.clear();
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
        // Only the two codes are copied out, so the library's structure can be freed right after.
        // With neither source present the result stays empty.
        c.coded = CodedColour{static_cast<std::uint16_t>(nclx->color_primaries),
                              static_cast<std::uint16_t>(nclx->transfer_characteristics)};
    }
    heif_nclx_color_profile_free(nclx);
    return c;
}

}  // namespace

Result<Dimensions> heif_dimensions(Bytes bytes) {
    auto handle = open_primary(bytes);
    if (!handle) return err(kInfoPrefix + handle.error());
    const int w = heif_image_handle_get_width(handle->get());
    const int h = heif_image_handle_get_height(handle->get());
    // The prefix is made a std::string here because two character pointers cannot be added.
    if (w <= 0 || h <= 0) return err(std::string(kInfoPrefix) + "the image has no size");
    return Dimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<PixelImage> decode_heif(Bytes bytes) {
    auto handle = open_primary(bytes);
    if (!handle) return err(kDecodePrefix + handle.error());
    const heif_image_handle* h = handle->get();

    // The size as coded, before crop and rotation, tested ahead of decoding so that an oversized
    // image costs no decode. Negative values become 0 rather than huge unsigned numbers. For
    // example 12000 x 9000 is 108000000 pixels and is refused.
    const auto coded_w = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_width(h)));
    const auto coded_h = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_height(h)));
    if (coded_w * coded_h > kHeifPixelLimit) return err(kDecodePrefix + pixel_limit_text(coded_w, coded_h));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    // Zero keeps crop, rotation and mirroring applied, so the decoded picture matches the size
    // heif_dimensions reports.
    options->ignore_transformations = 0;
    // The output format has one byte per channel, so deeper images have to be reduced to 8 bits.
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 0;
    heif_image* raw = nullptr;
    const heif_error e = heif_decode_image(h, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    // Takes ownership before the error check, so the image is released on failure too; a null
    // pointer is simply ignored.
    std::unique_ptr<const heif_image, ImageFree> img(raw);
    if (e.code != heif_error_Ok) return err(kDecodePrefix + message(e));

    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int ht = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (w <= 0 || ht <= 0) return err("HEIC／HEIF 像素数据不完整");
    const auto width = static_cast<std::uint32_t>(w);
    const auto height = static_cast<std::uint32_t>(ht);
    // Checked again on the decoded image, as this is the size that determines the allocation below
    // and it need not equal the coded one.
    if (std::uint64_t{width} * height > kHeifPixelLimit) return err(kDecodePrefix + pixel_limit_text(width, height));

    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // A width of 1001 needs 4004 bytes, while the stride may be larger, such as 4016. A smaller
    // stride is refused because the copy would run past the row.
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (!plane || stride < 0 || static_cast<std::size_t>(stride) < row_bytes) return err("HEIC／HEIF 像素数据不完整");

    PixelImage out;
    out.width = width;
    out.height = height;
    out.layout = Layout::RGBA8;
    out.data.resize(row_bytes * height);
    // The plane's rows may be padded beyond width * 4.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(out.data.data() + y * row_bytes, plane + std::size_t{y} * static_cast<std::size_t>(stride), row_bytes);
    // Must precede the colour conversion: transfer curves are not linear, so colours still scaled
    // by alpha would convert to wrong values.
    if (heif_image_handle_has_alpha_channel(h) && heif_image_handle_is_premultiplied_alpha(h))
        unpremultiply_rgba8(out.data.data(), std::size_t{width} * height);
    convert_to_srgb(out, colour_of(h));
    return out;
}

}  // namespace quorvex::engine
