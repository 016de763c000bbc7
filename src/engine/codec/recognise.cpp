/*
 * Tells raster formats apart by comparing leading bytes with fixed signatures, and falls back to
 * the file extension for TGA only. The tests work on whatever bytes the caller has: a signature
 * that does not fit in them is a mismatch, not an error. A match names the format but does not
 * show that the rest of the header is valid.
 */
#include "engine/codec/recognise.h"

#include <cstring>
#include <string_view>

namespace quorvex::engine {

namespace {

bool starts_with(Bytes b, std::string_view sig, std::size_t at = 0) {
    // The length test comes first so that memcmp never reads past the span.
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> recognise_format(Bytes b) {
    using namespace std::string_view_literals;
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (starts_with(b, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return ImageFormat::Gif;
    if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return ImageFormat::WebP;
    // Both byte orders of classic TIFF (42, '*') and BigTIFF (43, '+').
    if (starts_with(b, "MM\0*"sv) || starts_with(b, "II*\0"sv) || starts_with(b, "MM\0+"sv) ||
        starts_with(b, "II+\0"sv))
        return ImageFormat::Tiff;
    if (starts_with(b, "DDS "sv)) return ImageFormat::Dds;
    if (starts_with(b, "BM"sv)) return ImageFormat::Bmp;
    // The sv suffix matters here: it keeps all four bytes, whereas a plain C string would end at
    // the first zero and match everything.
    if (starts_with(b, "\0\0\1\0"sv)) return ImageFormat::Ico;
    if (starts_with(b, "#?RADIANCE"sv)) return ImageFormat::Hdr;
    if (starts_with(b, "\x76\x2f\x31\x01"sv)) return ImageFormat::OpenExr;
    if (starts_with(b, "farbfeld"sv)) return ImageFormat::Farbfeld;
    // The file opens with a box whose 4-byte size comes before "ftyp", and the major brand follows
    // at byte 8. Only that brand is compared.
    if (starts_with(b, "ftyp"sv, 4) && (starts_with(b, "avif"sv, 8) || starts_with(b, "avis"sv, 8)))
        return ImageFormat::Avif;
    if (starts_with(b, "qoif"sv)) return ImageFormat::Qoi;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
    return std::nullopt;
}

std::optional<ImageFormat> recognise_format(Bytes b, std::string_view extension) {
    // The signature has priority, so PNG bytes in a .tga file are still Png.
    if (auto format = recognise_format(b)) return format;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The length must be exactly 3: "TGA" matches, ".tga" does not.
    if (extension.size() == 3 && lower(extension[0]) == 't' && lower(extension[1]) == 'g' && lower(extension[2]) == 'a')
        return ImageFormat::Tga;
    return std::nullopt;
}

const char* format_name(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "Png";
        case ImageFormat::Jpeg: return "Jpeg";
        case ImageFormat::Gif: return "Gif";
        case ImageFormat::WebP: return "WebP";
        case ImageFormat::Pnm: return "Pnm";
        case ImageFormat::Tiff: return "Tiff";
        case ImageFormat::Tga: return "Tga";
        case ImageFormat::Dds: return "Dds";
        case ImageFormat::Bmp: return "Bmp";
        case ImageFormat::Ico: return "Ico";
        case ImageFormat::Hdr: return "Hdr";
        case ImageFormat::OpenExr: return "OpenExr";
        case ImageFormat::Farbfeld: return "Farbfeld";
        case ImageFormat::Avif: return "Avif";
        case ImageFormat::Qoi: return "Qoi";
    }
    // Reached only for a value outside the enum; a null pointer here would break decode_format,
    // which appends the result to a string.
    return "";
}

}  // namespace quorvex::engine
