/*
 * Matches the leading bytes of an image against an ordered list of tests and answers with a
 * pasteboard type, a refusal or "unknown". The overload with a file name runs the same tests first
 * and considers TGA only after "unknown".
 */
#include "image_clipboard/image_type.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/codec/formats.h"
#include "engine/svg/svg.h"

namespace quorvex::image_clipboard {

namespace {

constexpr ImageType kSvg{"public.svg-image", "image/svg+xml"};
constexpr ImageType kHeic{"public.heic", "image/heic"};
constexpr ImageType kPng{"public.png", "image/png"};
constexpr ImageType kJpeg{"public.jpeg", "image/jpeg"};
constexpr ImageType kGif{"com.compuserve.gif", "image/gif"};
constexpr ImageType kWebp{"org.webmproject.webp", "image/webp"};
constexpr ImageType kTiff{"public.tiff", "image/tiff"};
constexpr ImageType kBmp{"com.microsoft.bmp", "image/bmp"};
constexpr ImageType kIco{"com.microsoft.ico", "image/vnd.microsoft.icon"};
constexpr ImageType kAvif{"public.avif", "image/avif"};
constexpr ImageType kQoi{"org.phoboslab.qoi", "image/qoi"};
constexpr ImageType kTga{"com.truevision.tga-image", "image/x-tga"};
// PAM and PNM share one pasteboard identifier; the MIME type alone tells them apart, and with it
// the generated extension ("pam" or "ppm").
constexpr ImageType kPam{"com.quorvex.pnm", "image/x-portable-arbitrarymap"};
constexpr ImageType kPnm{"com.quorvex.pnm", "image/x-portable-pixmap"};

// The size is tested first, so input shorter than the signature is a mismatch and not a read past
// the end.
bool starts_at(engine::Bytes b, std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

// The table stays our own: the engine's recogniser also takes BigTIFF and AVIF by other
// brands, which the pasteboard's type table does not know.
Result<ImageType> image_type_for_bytes(engine::Bytes b) {
    using namespace std::string_view_literals;
    if (engine::is_svg(b)) return kSvg;
    if (engine::is_heif(b)) return kHeic;
    if (starts_at(b, 0, "\x89PNG\r\n\x1a\n"sv)) return kPng;
    if (starts_at(b, 0, "\xff\xd8\xff"sv)) return kJpeg;
    if (starts_at(b, 0, "GIF89a") || starts_at(b, 0, "GIF87a")) return kGif;
    // RIFF also wraps other formats, so bytes 8 to 11 must name WEBP; the four bytes between hold
    // a size.
    if (starts_at(b, 0, "RIFF") && starts_at(b, 8, "WEBP")) return kWebp;
    // The sv suffix keeps the zero bytes. As a plain literal, "MM\0\x2a" would end after "MM", and
    // the icon signature below would be empty and match everything.
    if (starts_at(b, 0, "MM\0\x2a"sv) || starts_at(b, 0, "II\x2a\0"sv)) return kTiff;
    if (starts_at(b, 0, "DDS ")) return err(std::string(kFormatRefused));
    if (starts_at(b, 0, "BM")) return kBmp;
    if (starts_at(b, 0, "\0\0\1\0"sv)) return kIco;
    if (starts_at(b, 0, "#?RADIANCE")) return err(std::string(kFormatRefused));
    if (starts_at(b, 0, "\0\0"sv) && starts_at(b, 4, "ftypavif")) return kAvif;
    if (starts_at(b, 0, "\x76\x2f\x31\x01"sv)) return err(std::string(kFormatRefused));
    if (starts_at(b, 0, "qoif")) return kQoi;
    // "P1" to "P6" give PNM, "P7" gives PAM.
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return b[1] == '7' ? kPam : kPnm;
    if (starts_at(b, 0, "farbfeld")) return err(std::string(kFormatRefused));
    return err(std::string(kFormatUnknown));
}

Result<ImageType> image_type_for_bytes(engine::Bytes b, std::string_view file_name) {
    auto type = image_type_for_bytes(b);
    // A refused format returns here too, so a TGA file name cannot override the refusal.
    if (type || type.error() != kFormatUnknown) return type;
    const auto ext = engine::path_extension(std::filesystem::path(std::string(file_name)));
    // The extension alone does not suffice: the engine must also find dimensions in the bytes.
    if (ext && engine::recognise_format(b, *ext) == engine::ImageFormat::Tga && engine::image_dimensions(b, *ext))
        return kTga;
    return type;
}

// Lists only the types whose subtype is not the wanted extension; "image/png" falls through and
// loses its prefix. That result points into `mime`, so the caller must keep the text alive.
std::string_view extension_for_mime_type(std::string_view mime) {
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/x-tga") return "tga";
    if (mime == "image/svg+xml") return "svg";
    if (mime == "image/x-portable-pixmap") return "ppm";
    if (mime == "image/vnd.microsoft.icon") return "ico";
    if (mime == "image/x-portable-arbitrarymap") return "pam";
    while (mime.starts_with("image/")) mime.remove_prefix(6);
    return mime;
}

}  // namespace quorvex::image_clipboard
