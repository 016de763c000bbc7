// JPEG to JPEG in the manual path streams rows from the decoder to the encoder; whatever
// route a file takes, the answer must be the bytes of encoding the whole decoded image.
#include <gtest/gtest.h>

#include "encode_support.h"
#include "engine/decode.h"
#include "engine/encode.h"
#include "engine/jpeg_recompress.h"
#include "engine/still.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using quorvex::testing::ByteVec;

PixelImage rgb_plasma(std::uint32_t w, std::uint32_t h) { return to_rgb8(testing::plasma(w, h)); }

ByteVec exif_app1(int orientation) {
    ByteVec app1 = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec tiff = quorvex::testing::exif_tiff(orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    return app1;
}

WatcherSettings manual(std::uint8_t quality, const char* format, double scale = 100, bool prevent = false) {
    WatcherSettings s;
    s.mode = "manual";
    s.quality = quality;
    s.format = format;
    s.scale = scale;
    s.preventLarger = prevent;
    return s;
}

// What the manual path must answer: the whole image decoded, resized and encoded.
ByteBuffer whole_decode_jpeg(const ByteVec& input, const WatcherSettings& s) {
    auto img = decode_image_bytes(input);
    EXPECT_TRUE(img.ok()) << img.error();
    const auto [tw, th] = resize_target(img->width, img->height, resize_fields(s));
    auto resized = resize_image(std::move(*img), tw, th);
    EXPECT_TRUE(resized.ok());
    auto out = encode_image(*resized, "jpg", s.quality);
    EXPECT_TRUE(out.ok()) << out.error();
    return *out;
}

TEST(JpegRecompress, AnswersTheBytesOfTheWholeDecodeOnEveryRoute) {
    const PixelImage colour = rgb_plasma(203, 77);  // sides that are no multiple of 8 or 16
    const ByteVec plain = quorvex::testing::make_jpeg(colour, std::nullopt, 90);
    PixelImage grey{colour.width, colour.height, Layout::L8, ByteVec(colour.data.size() / 3)};
    for (std::size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = colour.data[i * 3 + 1];
    ByteVec truncated = plain;
    truncated.resize(plain.size() * 2 / 3);  // the decoder fills in the missing rows
    struct Case {
        const char* name;
        ByteVec input;
        WatcherSettings settings;
        bool rows;  // taken without the whole decode
    };
    const Case cases[] = {
        {"colour, format keep", plain, manual(80, "keep"), true},
        {"colour, format jpeg, quality 1", plain, manual(1, "image/jpeg"), true},
        {"orientation 1", quorvex::testing::make_jpeg(colour, exif_app1(1), 90), manual(70, "keep"), true},
        {"truncated", truncated, manual(80, "keep"), true},
        {"orientation 6 turns the image", quorvex::testing::make_jpeg(colour, exif_app1(6), 90),
         manual(80, "keep"), false},
        {"grey", quorvex::testing::make_jpeg(grey, std::nullopt, 90), manual(80, "keep"), false},
        {"scaled to half", plain, manual(80, "keep", 50), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recompress_jpeg_rows(c.input, resize_fields(c.settings), c.settings.quality).has_value(), c.rows);
        auto r = compress_raster(c.input, "jpg", c.settings);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->ext, "jpg");
        EXPECT_EQ(r->bytes, whole_decode_jpeg(c.input, c.settings));
    }
}

TEST(JpegRecompress, KeepsTheInputUnderPreventLargerAndFailsAsTheDecoderDoes) {
    const ByteVec small = quorvex::testing::make_jpeg(rgb_plasma(64, 48), std::nullopt, 30);
    auto kept = compress_raster(small, "jpeg", manual(100, "keep", 100, true));
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->bytes, small);
    EXPECT_EQ(kept->ext, "jpeg");

    auto smaller = compress_raster(small, "jpeg", manual(10, "keep", 100, true));
    ASSERT_TRUE(smaller.ok());
    EXPECT_LT(smaller->bytes.size(), small.size());
    EXPECT_EQ(smaller->ext, "jpeg");

    // A frame header that claims a zero height: the texts of both routes agree.
    ByteVec broken = small;
    for (std::size_t i = 2; i + 9 < broken.size(); ++i) {
        if (broken[i] == 0xFF && broken[i + 1] == 0xC0) {
            broken[i + 5] = 0;
            broken[i + 6] = 0;
            break;
        }
    }
    auto failed = compress_raster(broken, "jpg", manual(80, "keep"));
    ASSERT_FALSE(failed.ok());
    auto decoded = decode_image_bytes(broken);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(failed.error(), decoded.error());
}

}  // namespace
}  // namespace quorvex::engine
