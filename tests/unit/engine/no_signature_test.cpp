/*
 * Covers image bytes that cannot be identified by content, and formats whose size can be read
 * although their pixels cannot be decoded. Fixtures are assembled byte by byte, so every size
 * expected here can be traced to a header field. Measuring and decoding are called on the same
 * bytes to show where they agree and where they part. Only the file-based call can use a name,
 * which is why the TGA fixture fails from memory and succeeds from disk.
 */
#include <gtest/gtest.h>

#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;

// An 18-byte header with unset fields left at zero, then 10 * 7 pixels of 3 bytes: 228 bytes in
// all. Width and height are 16-bit little-endian, so values below 256 need just the low byte.
ByteVec tga_10x7() {
    ByteVec b(18, 0);
    b[2] = 2;  // uncompressed true colour
    b[12] = 10;
    b[14] = 7;
    b[16] = 24;
    b.resize(18 + 10 * 7 * 3, 0x80);
    return b;
}

TEST(NoSignature, TextAndTgaBytesAreNotRecognised) {
    const std::string hello = "hello\n";
    const ByteVec text(hello.begin(), hello.end());
    for (const auto& bytes : {text, tga_10x7(), ByteVec{'\n', 'x'}}) {
        auto dims = image_dimensions(bytes);
        ASSERT_FALSE(dims.ok());
        EXPECT_EQ(dims.error(), "The image format could not be determined");
        auto img = decode_image_bytes(bytes);
        ASSERT_FALSE(img.ok());
        EXPECT_EQ(img.error(), "The image format could not be determined");
    }
}

TEST(NoSignature, TgaFileIsMeasuredByItsExtension) {
    testing::TempDir dir;
    testing::write_file(dir.path("t.tga"), tga_10x7());
    auto dims = image_file_dimensions(dir.path("t.tga"));
    ASSERT_TRUE(dims.ok()) << dims.error();
    EXPECT_EQ(*dims, (Dimensions{10, 7}));
    // The extension alone picks the decoder: the same bytes as .png fail.
    testing::write_file(dir.path("t.png"), tga_10x7());
    EXPECT_FALSE(image_file_dimensions(dir.path("t.png")).ok());
    // These names carry the same bytes that were measured as .tga, so a failure here comes from
    // the name.
    for (const char* name : {"t.svg", "t.heic", "t.heif", "t"}) {
        testing::write_file(dir.path(name), tga_10x7());
        EXPECT_FALSE(image_file_dimensions(dir.path(name)).ok()) << name;
    }
    EXPECT_FALSE(image_file_dimensions(dir.path("missing.tga")).ok());
}

TEST(NoSignature, HeaderOnlyFormatsMeasureButDoNotDecode) {
    auto be32 = [](ByteVec& b, std::uint32_t v) {
        b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto le32 = [](ByteVec& b, std::uint32_t v) {
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    };
    ByteVec farbfeld = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
    be32(farbfeld, 3);
    be32(farbfeld, 2);
    // The header is 16 bytes, the 8-byte magic and two sizes, and each pixel takes four 16-bit
    // channels, 8 bytes.
    farbfeld.resize(16 + 3 * 2 * 8, 0xff);

    ByteVec dds = {'D', 'D', 'S', ' '};
    le32(dds, 124);
    le32(dds, 0x1007);
    le32(dds, 48);  // height
    le32(dds, 64);  // width
    dds.resize(128, 0);

    // The resolution line gives rows first, so -Y 20 +X 30 means 30 wide and 20 high.
    const std::string hdr_text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20 +X 30\n";
    ByteVec hdr(hdr_text.begin(), hdr_text.end());
    hdr.resize(hdr.size() + 20 * 30 * 4, 0);

    ByteVec exr = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    // An attribute is its name and type, each ended by a zero byte, then the value's length and
    // the value.
    auto attr = [&](const std::string& name, const std::string& type, const ByteVec& value) {
        exr.insert(exr.end(), name.begin(), name.end());
        exr.push_back(0);
        exr.insert(exr.end(), type.begin(), type.end());
        exr.push_back(0);
        le32(exr, static_cast<std::uint32_t>(value.size()));
        exr.insert(exr.end(), value.begin(), value.end());
    };
    attr("compression", "compression", {0});
    // The window's corners are inclusive: 0 to 6 is 7 columns and 0 to 4 is 5 rows.
    ByteVec box;
    le32(box, 0);
    le32(box, 0);
    le32(box, 6);  // xMax
    le32(box, 4);  // yMax
    attr("dataWindow", "box2i", box);
    // An empty name ends the attribute list.
    exr.push_back(0);

    struct Case {
        ByteVec bytes;
        Dimensions dims;
        // The name goes into the expected error text, so it must match the decoder's spelling
        // exactly.
        const char* name;
    };
    const Case cases[] = {{farbfeld, {3, 2}, "Farbfeld"}, {dds, {64, 48}, "Dds"}, {hdr, {30, 20}, "Hdr"},
                          {exr, {7, 5}, "OpenExr"}};
    for (const auto& c : cases) {
        auto dims = image_dimensions(c.bytes);
        ASSERT_TRUE(dims.ok()) << c.name << ": " << dims.error();
        EXPECT_EQ(*dims, c.dims) << c.name;
        auto img = decode_image_bytes(c.bytes);
        ASSERT_FALSE(img.ok());
        EXPECT_EQ(img.error(), std::string("The image format ") + c.name + " is not supported");
    }
}

}  // namespace
}  // namespace quorvex::engine
