/*
 * Checks what the clipboard needs to know about an image: its type identifier and MIME type from
 * the leading bytes, a file extension from the MIME type, and a file URL from a path. Detection
 * goes by signature first, and the file name is consulted for TGA, which has none. Failures are
 * split into formats that are recognised but cannot be copied and data that is not recognised,
 * each with its own message.
 */
#include "image_clipboard/image_type.h"

#include <gtest/gtest.h>

#include <string>

#include "image_clipboard/copies_folder.h"

namespace quorvex::image_clipboard {
namespace {

using namespace std::string_literals;

// The length comes from the string, so zero bytes inside a signature survive. That also requires
// the s suffix on such literals, as a plain literal would end at its first zero byte.
Result<ImageType> of(const std::string& s) {
    return image_type_for_bytes(engine::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(ImageTypeForBytes, SignaturesInOrder) {
    // Some near misses share most of their bytes: "II*" is a TIFF while "II+" is unknown, and the
    // brand avif is accepted while avis is not. P1 to P6 are one family with the pixmap type, P7
    // has its own, and P8 is nothing. The box sizes are written as separate literals because the f
    // of "ftyp" would otherwise be read as part of the hex escape.
    struct Case {
        std::string bytes;
        const char* identifier;  // nullptr: an error
        const char* mime_or_error;
    } cases[] = {
        {"P7\nWIDTH 1\n", "com.quorvex.pnm", "image/x-portable-arbitrarymap"},
        {"P6\n1 1\n255\n\0\0\0"s, "com.quorvex.pnm", "image/x-portable-pixmap"},
        {"P1\n", "com.quorvex.pnm", "image/x-portable-pixmap"},
        {"P8\n", nullptr, "The image format could not be determined"},
        {"DDS \x7c\0\0\0"s, nullptr, "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP"},
        {"#?RADIANCE\n", nullptr, "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP"},
        {"\x76\x2f\x31\x01rest"s, nullptr, "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP"},
        {"farbfeld", nullptr, "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP"},
        {"\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0"s, nullptr, "The image format could not be determined"},
        {"\0\0\0\x1c" "ftypavif\0\0\0\0"s, "public.avif", "image/avif"},
        {"\0\0\0\x1c" "ftypavis\0\0\0\0"s, nullptr, "The image format could not be determined"},
        {"II+\0\x08\0"s, nullptr, "The image format could not be determined"},
        {"II*\0\x08\0"s, "public.tiff", "image/tiff"},
        {"MM\0*\0\0"s, "public.tiff", "image/tiff"},
        {"\x89PNG\r\n\x1a\n"s, "public.png", "image/png"},
        {"\xff\xd8\xff\xe0"s, "public.jpeg", "image/jpeg"},
        {"GIF87a", "com.compuserve.gif", "image/gif"},
        {"RIFF\1\2\3\4WEBPVP8 ", "org.webmproject.webp", "image/webp"},
        {"BM\0\0", "com.microsoft.bmp", "image/bmp"},
        {"\0\0\1\0\1\0"s, "com.microsoft.ico", "image/vnd.microsoft.icon"},
        {"qoif\0\0\0\1"s, "org.phoboslab.qoi", "image/qoi"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>", "public.svg-image",
         "image/svg+xml"},
        {"\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s, "public.heic", "image/heic"},
        {"", nullptr, "The image format could not be determined"},
    };
    for (const auto& c : cases) {
        auto got = of(c.bytes);
        SCOPED_TRACE(c.mime_or_error);
        // A null identifier marks a case that must fail, and the third column then holds the error
        // text instead of the MIME type.
        if (c.identifier == nullptr) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.mime_or_error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->identifier, c.identifier);
            EXPECT_EQ(got->mime, c.mime_or_error);
        }
    }
}

TEST(ImageTypeForBytes, TgaGoesByTheFileName) {
    // A 1 x 1 true-colour TGA: no signature, so only its name tells it.
    const std::string tga = "\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\1\2\3"s;
    const engine::Bytes bytes(reinterpret_cast<const std::uint8_t*>(tga.data()), tga.size());
    // The extension is compared without regard to case.
    for (const char* name : {"copy.tga", "COPY.TGA"}) {
        auto got = image_type_for_bytes(bytes, name);
        ASSERT_TRUE(got.ok()) << name << ": " << got.error();
        EXPECT_EQ(got->identifier, "com.truevision.tga-image");
        EXPECT_EQ(got->mime, "image/x-tga");
    }
    // Without the right extension the same bytes stay unknown. A name of just "tga" has no dot and
    // therefore no extension.
    for (const char* name : {"copy.png", "tga", ""}) EXPECT_EQ(image_type_for_bytes(bytes, name).error(), kFormatUnknown);
    // A header TGA refuses is not a TGA by name either; a signature still wins over the name.
    const std::string bad = "\0\0\7\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0"s;
    EXPECT_FALSE(image_type_for_bytes(engine::Bytes(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()),
                                      "bad.tga").ok());
    const std::string png = "\x89PNG\r\n\x1a\n"s;
    EXPECT_EQ(image_type_for_bytes(engine::Bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()),
                                   "really.tga")->mime, "image/png");
}

// Most of these simply use the part after the last slash, so even "image/image/webp" gives webp.
// Others need a mapping, such as jpeg to jpg, x-portable-pixmap to ppm and svg+xml to svg.
TEST(ImageTypeForBytes, ExtensionsOfGeneratedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", "jpg"}, {"image/x-tga", "tga"}, {"image/svg+xml", "svg"},
        {"image/x-portable-pixmap", "ppm"}, {"image/vnd.microsoft.icon", "ico"},
        {"image/x-portable-arbitrarymap", "pam"}, {"image/png", "png"}, {"image/heic", "heic"},
        {"image/qoi", "qoi"}, {"image/image/webp", "webp"},
    };
    for (auto [mime, ext] : cases) EXPECT_EQ(extension_for_mime_type(mime), ext) << mime;
}

TEST(ResultFileUrl, EncodesBytesOutsideTheSafeSet) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/a b#%?{`}.png", "file:///tmp/a%20b%23%25%3F%7B%60%7D.png"},
        {"/x/\x7f\x01\"<>\\.png", "file:///x/%7F%01%22%3C%3E%5C.png"},
        {"/x/!'~|^&=+$,;@.png", "file:///x/!'~|^&=+$,;@.png"},
        {"/x/中.png", "file:///x/%E4%B8%AD.png"},
        {"/", "file://"},
    };
    for (const auto& [path, url] : cases) {
        auto got = result_file_url(path);
        ASSERT_TRUE(got.ok()) << path;
        EXPECT_EQ(*got, url);
    }
    // A relative path has no meaning in a file URL, so it is refused instead of being resolved
    // against the working directory.
    auto relative = result_file_url("a/b.png");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), "Invalid clipboard result path");
}

}  // namespace
}  // namespace quorvex::image_clipboard
