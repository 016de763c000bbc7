/*
 * Checks how image files are classified from their name, their ftyp brands and their leading
 * bytes. Path helpers look only at the last component's extension, recognise_format looks only at
 * the bytes, and is_supported_image_content takes both because TGA has no signature of its own.
 * Each test runs a table of inputs that pairs accepted values with near misses, and the ftyp
 * builder supplies HEIF headers to two of them. Recognising a format and supporting it are
 * separate answers: DDS and farbfeld get the first but not the second.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/codec/formats.h"
#include "engine/codec/recognise.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;

TEST(FormatNames, SupportedPathsMimeTypesAndExtensions) {
    // Extension case is ignored. In the rejected list, a leading dot as in ".png" starts a name
    // rather than an extension, and a dot in a directory name does not count.
    for (const char* p : {"a.JPG", "b.Jpeg", "c.TIFF", "dir/x.qoi", "x.pam", "y.HEIC", "z.svg", "t.tga"})
        EXPECT_TRUE(is_supported_image_path(p)) << p;
    for (const char* p : {"d.jpe", "e.pgm", ".png", "noext", "dir.png/noext", "..", "name.", "x.png/"})
        EXPECT_FALSE(is_supported_image_path(p)) << p;

    // The MIME table is wider than the supported list: .pgm has a type here although "e.pgm" is
    // rejected above. Unknown and absent extensions fall back to application/octet-stream.
    const std::pair<const char*, const char*> mimes[] = {
        {"x.apng", "image/png"}, {"x.pgm", "image/x-portable-anymap"},
        {"x.heix", "application/octet-stream"}, {"noext", "application/octet-stream"},
        {"X.JFIF", "image/jpeg"}, {"a.b.Tif", "image/tiff"}, {"i.ico", "image/x-icon"},
        {"p.pam", "image/x-portable-arbitrarymap"}, {"h.heif", "image/heif"}, {".png", "application/octet-stream"}};
    for (const auto& [path, mime] : mimes) EXPECT_EQ(mime_for_path(path), mime) << path;

    struct Case {
        const char* path;
        const char* format;
        const char* ext;
    };
    // "keep" returns the path's own extension in lower case, or png when there is none; a trailing
    // dot counts as an empty extension, not a missing one. A known MIME type overrides the path,
    // so image/jpeg turns jpeg into jpg. Types that are not matched, such as image/heic or the
    // upper-case IMAGE/JPEG, act like "keep".
    const Case exts[] = {
        {"Photo.JPEG", "keep", "jpeg"},         {"Photo.JPEG", "image/jpeg", "jpg"},
        {"Photo.JPEG", "image/heic", "jpeg"},   {"dir.d/noext", "keep", "png"},
        {"name.", "keep", ""},                  {"a.png", "image/x-portable-arbitrarymap", "pam"},
        {"a.png", "IMAGE/JPEG", "png"},         {"a.png", "image/tiff", "tiff"},
        {"a.png", "image/jfif", "jfif"},        {"image.png", "image/x-icon", "ico"}};
    for (const auto& c : exts) EXPECT_EQ(extension_for_mime(c.path, c.format), c.ext) << c.path << " " << c.format;

    // Only the extension has to be valid UTF-8, not the rest of the name.
    const std::string odd_name = std::string("dir/caf\xe9.PNG");
    // The byte 0xE9 followed by a dot is not valid UTF-8, yet it sits before the extension and has
    // no effect.
    EXPECT_TRUE(is_supported_image_path(odd_name));
    EXPECT_EQ(mime_for_path(odd_name), "image/png");
    EXPECT_EQ(extension_for_mime(odd_name, "keep"), "png");
    // The hex escape ends at e9 because g is not a hex digit. With the invalid byte inside the
    // extension, the path is treated as having none: "keep" falls back to png, while an explicit
    // image/webp still applies.
    const std::string bad = std::string("dir/cafe.p\xe9g");
    EXPECT_FALSE(is_supported_image_path(bad));
    EXPECT_EQ(mime_for_path(bad), "application/octet-stream");
    EXPECT_EQ(extension_for_mime(bad, "keep"), "png");
    EXPECT_EQ(extension_for_mime(bad, "image/webp"), "webp");
    // Valid multi-byte UTF-8 is fine, and only the last component counts.
    EXPECT_TRUE(is_supported_image_path("caf\xc3\xa9/\xe5\x9b\xbe.PNG"));
    EXPECT_TRUE(is_supported_image_path("caf\xe9/x.png"));
}

// Lays out a box as size, "ftyp", major brand, four zero bytes and the compatible brands, 16 bytes
// plus 4 per brand. The size field is written as given and may disagree with the real length,
// which the malformed cases use; total pads the buffer with zeros.
ByteVec ftyp(std::uint32_t size, const std::string& major, const std::vector<std::string>& compatible,
             std::size_t total = 0) {
    ByteVec b = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size),
                 'f', 't', 'y', 'p'};
    b.insert(b.end(), major.begin(), major.end());
    b.insert(b.end(), {0, 0, 0, 0});
    for (const auto& c : compatible) b.insert(b.end(), c.begin(), c.end());
    if (b.size() < total) b.resize(total, 0);
    return b;
}

TEST(FormatNames, IsHeifReadsTheFtypBrands) {
    struct Case {
        ByteVec bytes;
        bool heif;
        const char* what;
    };
    // mif1 and msf1 are general brands and count only beside an HEVC one such as heic or hevx. The
    // declared size bounds the search: at 22, the second compatible brand in bytes 20..23 is cut
    // and heic is not seen. A size of 8 leaves no room for a major brand, and 64 runs past the 20
    // bytes present.
    const Case cases[] = {
        {ftyp(24, "heic", {"mif1", "heic"}), true, "major heic"},
        {ftyp(24, "mif1", {"mif1", "heic"}), true, "mif1 with heic compatible"},
        {ftyp(20, "msf1", {"hevx"}), true, "compatible hevx"},
        {ftyp(24, "avif", {"mif1", "miaf"}), false, "avif"},
        {ftyp(24, "mif1", {"mif1", "msf1"}), false, "mif1 alone"},
        {ftyp(8, "heic", {}, 32), false, "ftyp size 8"},
        {ftyp(64, "heic", {"mif1"}), false, "size over the buffer"},
        {ftyp(16, "heix", {}), true, "16 bytes, major heix"},
        {ftyp(22, "mif1", {"mif1", "heic"}), false, "size not a multiple of 4 cuts the last brand"},
        {ByteVec{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i'}, false, "too short"},
        {ftyp(24, "heia", {"hexc"}), false, "not a HEIF brand"},
    };
    for (const auto& c : cases) EXPECT_EQ(is_heif(c.bytes), c.heif) << c.what;
}

TEST(Recognise, EverySignature) {
    // Takes a std::string so that literals with the s suffix keep their embedded zero bytes; a
    // plain literal would stop at the first one, leaving three bytes of the four-byte TIFF mark.
    auto bytes = [](std::string s) { return ByteVec(s.begin(), s.end()); };
    struct Case {
        ByteVec bytes;
        std::optional<ImageFormat> format;
    };
    using namespace std::string_literals;
    // Some entries differ from a valid signature only late: WAVE instead of WEBP after RIFF, or P8
    // just past P1..P7. The ftyp literals are split after the size byte because f is a hex digit
    // and would otherwise join the escape.
    const Case cases[] = {
        {bytes("\x89PNG\r\n\x1a\n"s), ImageFormat::Png},
        {bytes("\xff\xd8\xff\xe0"s), ImageFormat::Jpeg},
        {bytes("GIF87a"), ImageFormat::Gif},
        {bytes("GIF89a"), ImageFormat::Gif},
        {bytes("RIFF\0\0\0\0WEBPVP8 "s), ImageFormat::WebP},
        {bytes("RIFF\0\0\0\0WAVE"s), std::nullopt},
        {bytes("P1"), ImageFormat::Pnm},
        {bytes("P7\n"), ImageFormat::Pnm},
        {bytes("P8"), std::nullopt},
        {bytes("II*\0"s), ImageFormat::Tiff},
        {bytes("MM\0*"s), ImageFormat::Tiff},
        {bytes("DDS |"), ImageFormat::Dds},
        {bytes("BM"), ImageFormat::Bmp},
        {bytes("\0\0\1\0\1\0"s), ImageFormat::Ico},
        {bytes("#?RADIANCE\n"), ImageFormat::Hdr},
        {bytes("\x76\x2f\x31\x01\x02\0\0\0"s), ImageFormat::OpenExr},
        {bytes("farbfeld"), ImageFormat::Farbfeld},
        {bytes("\0\0\0\x1c" "ftypavif"s), ImageFormat::Avif},
        {bytes("\0\0\0\x20" "ftypavis"s), ImageFormat::Avif},
        {bytes("\0\0\0\x20" "ftypmif1"s), std::nullopt},
        {bytes("qoif"), ImageFormat::Qoi},
        {bytes("\x0a\x05\x01\x08"s), std::nullopt},  // PCX is not recognised
        {bytes("hello\n"), std::nullopt},
        {bytes(""), std::nullopt},
        {bytes("G"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = recognise_format(c.bytes);
        EXPECT_EQ(got, c.format) << std::string(c.bytes.begin(), c.bytes.end());
    }
    EXPECT_STREQ(format_name(ImageFormat::OpenExr), "OpenExr");
    EXPECT_STREQ(format_name(ImageFormat::WebP), "WebP");
}

TEST(Recognise, SupportedContentWhateverTheName) {
    auto bytes = [](std::string s) { return ByteVec(s.begin(), s.end()); };
    // A bare 18-byte TGA header: type 2, width 4, height 3, 24 bits per pixel. No pixel data
    // follows, so acceptance rests on the header fields alone.
    ByteVec tga(18, 0);
    tga[2] = 2;
    tga[12] = 4;
    tga[14] = 3;
    tga[16] = 24;
    ByteVec bad_tga = tga;
    // 7 bits per pixel is not a TGA depth, so this header must fail even under a .tga name.
    bad_tga[16] = 7;
    using namespace std::string_literals;
    // Content decides for formats with a signature, so a JPEG named .png passes and a text file
    // named .png does not. For TGA the name and a plausible header are both required, which is why
    // passwd.tga is refused.
    struct Case {
        ByteVec bytes;
        const char* name;
        bool supported;
    } cases[] = {
        {bytes("\x89PNG\r\n\x1a\n"s), "a.png", true},
        {bytes("\xff\xd8\xff\xe0"s), "a.png", true},  // a misnamed JPEG is still an image
        {bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "a.svg", true},
        {ftyp(24, "heic", {"mif1", "heic"}), "a.heic", true},
        {bytes("root:$y$j9T$abc:19000:0:99999:7:::\n"), "shadow.png", false},
        {bytes(""), "empty.png", false},
        {bytes("DDS |"), "a.png", false},
        {bytes("farbfeld"), "a.png", false},
        {tga, "a.tga", true},
        {tga, "a.png", false},  // TGA is only taken on its own name
        {bad_tga, "a.tga", false},
        {bytes("root:x:0:0:root:/root:/bin/bash\n"), "passwd.tga", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_supported_image_content(c.bytes, c.name), c.supported) << c.name << " "
                                                                             << std::string(c.bytes.begin(), c.bytes.end());
}

}  // namespace
}  // namespace quorvex::engine
