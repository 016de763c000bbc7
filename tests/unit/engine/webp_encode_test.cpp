/*
 * Checks the WebP files that encode_image produces by looking at their chunk tags and decoding
 * them again with libwebp. Quality 100 and above takes the lossless route, lower values the lossy
 * one, and both share one check of the image sides. One test calls detail::encode_webp_lossy
 * directly, because its configuration hook is the way to force an encoder failure, and the last
 * maps libwebp error codes to their names.
 */
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <string>

#include "encode_support.h"
#include "engine/codec/encode.h"
#include "engine/codec/image_writers.h"

namespace quorvex::engine {
namespace {

// Reads a four-byte tag; at least four bytes must follow the offset. In a RIFF file the tags sit
// at 0 and 8, with the size between them, and the first chunk's tag is at 12.
std::string at(const std::vector<std::uint8_t>& f, std::size_t off) {
    return std::string(f.begin() + off, f.begin() + off + 4);
}

TEST(WebpEncode, LosslessIsSimpleVp8lAndPixelExactUnderZeroAlpha) {
    PixelImage img = testing::noise(64, 40);
    // Colour that libwebp would discard without `exact`.
    for (std::size_t i = 0; i < img.data.size(); i += 4 * 3) img.data[i + 3] = 0;
    auto r = encode_image(img, "webp", 100);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& f = *r;
    EXPECT_EQ(at(f, 0), "RIFF");
    EXPECT_EQ(at(f, 8), "WEBP");
    EXPECT_EQ(at(f, 12), "VP8L");
    // The size field is little-endian and leaves out the eight bytes of the tag and itself, hence
    // the + 8 below. The top byte is cast before its shift because a value of 0x80 or more would
    // run into the sign bit of int.
    const std::uint32_t riff = f[4] | (f[5] << 8) | (f[6] << 16) | (std::uint32_t(f[7]) << 24);
    EXPECT_EQ(riff + 8, f.size());
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(std::vector<std::uint8_t>(px, px + img.data.size()), img.data);
    // The decoder allocates this buffer and the caller has to release it with WebPFree.
    WebPFree(px);
    // Quality above 100 is treated as 100, down to identical bytes.
    EXPECT_EQ(*encode_image(img, "webp", 255), f);
}

TEST(WebpEncode, LossyOpaqueIsVp8) {
    auto r = encode_image(testing::plasma(120, 80), "webp", 80);
    ASSERT_TRUE(r.ok());
    // The tag is padded with a space to four characters. A file with an alpha channel would start
    // with an extended header chunk here instead.
    EXPECT_EQ(at(*r, 12), "VP8 ");
    int w = 0, h = 0;
    ASSERT_TRUE(WebPGetInfo(r->data(), r->size(), &w, &h));
    EXPECT_EQ(w, 120);
    // Quality 0 counts as 1.
    EXPECT_EQ(*encode_image(testing::plasma(32, 32), "webp", 0), *encode_image(testing::plasma(32, 32), "webp", 1));
}

// RGB is imported without an RGBA copy; it must code to the very same file, and grey and
// translucent pixels must still arrive whole.
TEST(WebpEncode, LossyCodesEveryLayoutLikeItsRgbaForm) {
    const PixelImage rgba = testing::plasma(97, 61);  // odd sides: strides and chroma edges
    PixelImage translucent = rgba;
    // The alpha values run 21, 49, 77 and so on, wrapping at 256. They leave remainder 1 when
    // divided by 4, so none is 0 or 255 and each pixel really is translucent.
    for (std::size_t i = 3; i < translucent.data.size(); i += 4) translucent.data[i] = std::uint8_t(i * 7);
    for (const PixelImage& img : {to_rgb8(rgba), testing::noise(33, 17, Layout::L8), translucent,
                                  testing::noise(33, 17, Layout::LA8)}) {
        SCOPED_TRACE(layout_name(img.layout));
        auto direct = encode_image(img, "webp", 70);
        ASSERT_TRUE(direct.ok()) << direct.error();
        EXPECT_EQ(*direct, *encode_image(to_rgba8(img), "webp", 70));
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(direct->data(), direct->size(), &w, &h);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, int(img.width));
        const bool alpha = img.layout == Layout::RGBA8 || img.layout == Layout::LA8;
        bool saw_translucent = false;
        for (int i = 0; i < w * h; ++i) saw_translucent |= px[i * 4 + 3] != 255;
        // Layouts without alpha must decode as fully opaque, and those with alpha must keep at
        // least one translucent pixel.
        EXPECT_EQ(saw_translucent, alpha);
        WebPFree(px);
    }
}

TEST(WebpEncode, SidesAreCheckedFirst) {
    // One pixel over the limit of 16383. Both qualities are tried because lossy and lossless must
    // refuse it with the same message; the PNG call below shows that the image itself is valid.
    PixelImage wide{16384, 10, Layout::L8, std::vector<std::uint8_t>(16384 * 10, 90)};
    for (int q : {50, 100}) {
        auto r = encode_image(wide, "webp", q);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "WebP 每条边必须为 1–16383 像素，请缩小尺寸或选择 PNG/JPEG");
    }
    EXPECT_TRUE(encode_image(wide, "png", 50).ok());
    // L8 uses one byte per pixel, so the data has to shrink together with the width to stay
    // consistent.
    wide.width = 16383;
    wide.data.resize(16383 * 10);
    EXPECT_TRUE(encode_image(wide, "webp", 50).ok());
}

TEST(WebpEncode, ValidationFailureNamesTheCode) {
    // libwebp accepts methods 0 to 6, so 42 makes its configuration check fail. The hook must run
    // before that check for this to work.
    auto r = detail::encode_webp_lossy(testing::plasma(8, 8), 50, [](WebPConfig& c) { c.method = 42; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "WebP 编码失败：VP8_ENC_ERROR_INVALID_CONFIGURATION");
}

TEST(WebpEncode, ErrorCodeNames) {
    EXPECT_STREQ(webp_error_name(VP8_ENC_OK), "VP8_ENC_OK");
    EXPECT_STREQ(webp_error_name(VP8_ENC_ERROR_BAD_DIMENSION), "VP8_ENC_ERROR_BAD_DIMENSION");
    EXPECT_STREQ(webp_error_name(VP8_ENC_ERROR_USER_ABORT), "VP8_ENC_ERROR_USER_ABORT");
    EXPECT_STREQ(webp_error_name(VP8_ENC_ERROR_LAST), "VP8_ENC_ERROR_LAST");
    // A code outside the known range falls back to the name of the last one, so the caller always
    // has a string to print.
    EXPECT_STREQ(webp_error_name(99), "VP8_ENC_ERROR_LAST");
}

}  // namespace
}  // namespace quorvex::engine
