/*
 * Answers questions about image files without decoding pixels: by name through lookup tables keyed
 * on the lower-cased extension, and by content through signature tests followed by a header probe.
 * The content functions test SVG and HEIF before the raster recogniser, because those two have
 * their own size readers. The path-based size function skips content tests and lets the extension
 * pick the probe.
 */
#include "engine/codec/formats.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "engine/codec/probe.h"
#include "engine/codec/recognise.h"
#include "engine/codec/heif.h"
#include "engine/svg/svg.h"

namespace quorvex::engine {

namespace {

// Changes A to Z only, so the result does not depend on the locale and other UTF-8 bytes pass
// through intact.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    auto ext = path_extension(path);
    if (!ext) return std::nullopt;
    return ascii_lower(std::move(*ext));
}

// Must stay in step with the tables below by hand. It differs from them on purpose of lookup:
// heic, heif and svg have no raster decoder entry, while pgm, pbm and pnm have a decoder and a
// MIME type but are not listed here.
constexpr std::array<std::string_view, 19> kSupported = {
    "jpg", "jpeg", "jfif", "png", "apng", "webp", "gif", "avif", "bmp", "tif",
    "tiff", "ico", "qoi", "tga", "heic", "heif", "svg", "ppm", "pam"};

constexpr std::pair<std::string_view, std::string_view> kMimeByExtension[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jfif", "image/jpeg"},
    {"png", "image/png"}, {"apng", "image/png"}, {"gif", "image/gif"},
    {"webp", "image/webp"}, {"avif", "image/avif"}, {"bmp", "image/bmp"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"ico", "image/x-icon"},
    {"qoi", "image/qoi"}, {"tga", "image/x-tga"}, {"svg", "image/svg+xml"},
    {"ppm", "image/x-portable-pixmap"}, {"pam", "image/x-portable-arbitrarymap"},
    {"pgm", "image/x-portable-anymap"}, {"pbm", "image/x-portable-anymap"},
    {"pnm", "image/x-portable-anymap"}, {"heic", "image/heic"}, {"heif", "image/heif"}};

// Keys are the requested format values. HEIC and HEIF have no entry, so extension_for_mime falls
// back to the path's extension for them.
constexpr std::pair<std::string_view, std::string_view> kExtensionByFormat[] = {
    {"image/jpeg", "jpg"}, {"image/jfif", "jfif"}, {"image/png", "png"},
    {"image/webp", "webp"}, {"image/avif", "avif"}, {"image/gif", "gif"},
    {"image/bmp", "bmp"}, {"image/tiff", "tiff"}, {"image/x-icon", "ico"},
    {"image/qoi", "qoi"}, {"image/x-tga", "tga"}, {"image/svg+xml", "svg"},
    {"image/x-portable-pixmap", "ppm"}, {"image/x-portable-arbitrarymap", "pam"}};

constexpr std::pair<std::string_view, ImageFormat> kDecoderByExtension[] = {
    {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg}, {"jfif", ImageFormat::Jpeg},
    {"png", ImageFormat::Png}, {"apng", ImageFormat::Png}, {"webp", ImageFormat::WebP},
    {"gif", ImageFormat::Gif}, {"avif", ImageFormat::Avif}, {"bmp", ImageFormat::Bmp},
    {"tif", ImageFormat::Tiff}, {"tiff", ImageFormat::Tiff}, {"ico", ImageFormat::Ico},
    {"qoi", ImageFormat::Qoi}, {"tga", ImageFormat::Tga}, {"ppm", ImageFormat::Pnm},
    {"pam", ImageFormat::Pnm}, {"pgm", ImageFormat::Pnm}, {"pbm", ImageFormat::Pnm},
    {"pnm", ImageFormat::Pnm}};

// Matches four-letter brands such as "heic" and "hevc". "avif" fails on its first letter and the
// generic "mif1" does too. The caller must guarantee four readable bytes.
bool is_heif_brand(const std::uint8_t* b) {
    return b[0] == 'h' && b[1] == 'e' && (b[2] == 'i' || b[2] == 'v') &&
           (b[3] == 'c' || b[3] == 'm' || b[3] == 's' || b[3] == 'x');
}

}  // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    // The dot search would find the second dot of ".." at index 1 and report an empty extension,
    // so this name is refused first.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // Only the extension has to be text: "\xff.png" is still a PNG by name.
    std::string ext = name.substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

bool is_supported_image_path(const std::filesystem::path& path) {
    const auto ext = lower_extension(path);
    if (!ext) return false;
    for (auto s : kSupported)
        if (s == *ext) return true;
    return false;
}

std::string mime_for_path(const std::filesystem::path& path) {
    if (const auto ext = lower_extension(path)) {
        for (const auto& [e, mime] : kMimeByExtension)
            if (e == *ext) return std::string(mime);
    }
    return "application/octet-stream";
}

// The format table wins, then the path's own lower-cased extension, then "png" when the path has
// none.
std::string extension_for_mime(const std::filesystem::path& path, const std::string& format) {
    for (const auto& [f, ext] : kExtensionByFormat)
        if (f == format) return std::string(ext);
    if (auto ext = lower_extension(path)) return *ext;
    return "png";
}

bool is_heif(Bytes b) {
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    const std::uint64_t size = be32(b.data());
    // 16 bytes cover the box header, major brand and minor version. The special box sizes 0 and 1
    // are refused here as well.
    if (size < 16 || size > b.size()) return false;
    if (is_heif_brand(b.data() + 8)) return true;
    // Compatible brands start at 16 in steps of four, and a partial one at the end is ignored: a
    // size of 30 gives an end of 28, so offsets 16, 20 and 24 are tested.
    const std::uint64_t end = 16 + (size - size % 4 - 16);
    for (std::uint64_t at = 16; at + 4 <= end; at += 4)
        if (is_heif_brand(b.data() + at)) return true;
    return false;
}

bool is_supported_image_content(Bytes bytes, const std::filesystem::path& path) {
    if (is_svg(bytes) || is_heif(bytes)) return true;
    if (const auto format = recognise_format(bytes)) {
        switch (*format) {
            case ImageFormat::Dds:
            case ImageFormat::Hdr:
            case ImageFormat::OpenExr:
            case ImageFormat::Farbfeld: return false;
            default: return true;
        }
    }
    // Reached only when no signature matched. The extension alone is not enough; the header must
    // also pass the probe.
    if (format_for_extension(path) != ImageFormat::Tga) return false;
    MemorySource src(bytes);
    return probe_format(ImageFormat::Tga, src).ok();
}

Result<Dimensions> image_dimensions(Bytes bytes) { return image_dimensions(bytes, {}); }

Result<Dimensions> image_dimensions(Bytes bytes, std::string_view extension) {
    if (is_svg(bytes)) return svg_size(bytes);
    if (is_heif(bytes)) return heif_dimensions(bytes);
    const auto format = recognise_format(bytes, extension);
    if (!format) return err(kUnknownFormatText);
    MemorySource src(bytes);
    return probe_format(*format, src);
}

std::optional<ImageFormat> format_for_extension(const std::filesystem::path& path) {
    if (const auto ext = lower_extension(path)) {
        for (const auto& [e, f] : kDecoderByExtension)
            if (e == *ext) return f;
    }
    return std::nullopt;
}

// The file is opened before the extension is looked up, so an unreadable file reports its open
// error. SVG and HEIF paths get the unknown-format error, having no raster decoder.
Result<Dimensions> image_file_dimensions(const std::filesystem::path& path) {
    auto src = FileSource::open(path);
    if (!src) return err(src.error());
    const auto format = format_for_extension(path);
    if (!format) return err(kUnknownFormatText);
    return probe_format(*format, *src);
}

}  // namespace quorvex::engine
