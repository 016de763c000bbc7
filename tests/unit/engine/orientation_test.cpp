/*
 * Checks that the orientation stored with an image is applied to its decoded pixels, for JPEG,
 * PNG, TIFF and WebP, and that unusable metadata leaves the pixels as stored. Small images of pure
 * colours are encoded with a given value, decoded, and compared with a hand-made table of the
 * eight arrangements. JPEG is lossy, so it gets a large two-colour image and a tolerance instead.
 * The last tests call the parsing helpers directly, including the one that turns a rotation and a
 * mirror into a single value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include "engine/codec/decode.h"
#include "engine/codec/exif.h"
#include "engine/codec/formats.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;

// The colours meet at x = 200. The tests sample well inside each half, where JPEG's blurring of
// the edge does not reach.
PixelImage red_blue_400x300() {
    return testing::make_image(400, 300, Layout::RGB8, [](std::uint32_t x, std::uint32_t) {
        return x < 200 ? std::vector<std::uint32_t>{255, 0, 0} : std::vector<std::uint32_t>{0, 0, 255};
    });
}

// In a JPEG segment the TIFF block follows the six bytes "Exif", 0, 0. The false asks for
// big-endian order.
ByteVec app1(int orientation) {
    ByteVec p = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec t = testing::exif_tiff(orientation, false);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

// Compares red, green and blue and ignores a fourth value. The 8 levels of slack absorb JPEG's
// rounding.
void expect_near(const std::vector<int>& got, std::vector<int> want, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 8) << what << " channel " << c;
}

TEST(Orientation, JpegExifSixTurnsTheDecodedImageButNotTheMeasuredSize) {
    const ByteVec jpeg = testing::make_jpeg(red_blue_400x300(), app1(6));
    auto dims = image_dimensions(jpeg);
    ASSERT_TRUE(dims.ok()) << dims.error();
    EXPECT_EQ(*dims, (Dimensions{400, 300}));

    auto img = decode_image_bytes(jpeg);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 300u);
    EXPECT_EQ(img->height, 400u);
    EXPECT_EQ(img->layout, Layout::RGB8);
    // Value 6 is a clockwise quarter turn, so the left side of the stored image becomes the top:
    // red above row 200, blue below.
    expect_near(testing::rgba_at(*img, 150, 50), {255, 0, 0}, "top");
    expect_near(testing::rgba_at(*img, 150, 350), {0, 0, 255}, "bottom");

    // The switch for watermark images leaves the stored arrangement.
    auto raw = decode_raster(jpeg, DecodeOptions{.apply_orientation = false});
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->width, 400u);

    // No metadata and an explicit value of 1 must give the same result, the stored arrangement.
    for (const auto& bytes : {testing::make_jpeg(red_blue_400x300()), testing::make_jpeg(red_blue_400x300(), app1(1))}) {
        auto plain = decode_image_bytes(bytes);
        ASSERT_TRUE(plain.ok()) << plain.error();
        EXPECT_EQ(plain->width, 400u);
        EXPECT_EQ(plain->height, 300u);
        expect_near(testing::rgba_at(*plain, 50, 150), {255, 0, 0}, "left");
    }
}

// Six distinct colours A..F in a 3 x 2 image:  A B C / D E F.
constexpr std::uint32_t kColours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                          {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

PixelImage six_colours() {
    return testing::make_image(3, 2, Layout::RGB8, [](std::uint32_t x, std::uint32_t y) {
        const auto* c = kColours[y * 3 + x];
        return std::vector<std::uint32_t>{c[0], c[1], c[2]};
    });
}

// An expected result: the size after turning, and width * height letters naming the source pixels.
// Values 5 to 8 swap the sides, so the 3 x 2 source becomes 2 x 3.
struct Arrangement {
    int orientation;
    std::uint32_t width, height;
    const char* rows;  // letters row by row
};

// Worked out by hand from the meaning of each value.
constexpr Arrangement kArrangements[] = {
    {1, 3, 2, "ABCDEF"}, {2, 3, 2, "CBAFED"}, {3, 3, 2, "FEDCBA"}, {4, 3, 2, "DEFABC"},
    {5, 2, 3, "ADBECF"}, {6, 2, 3, "DAEBFC"}, {7, 2, 3, "FCEBDA"}, {8, 2, 3, "CFBEAD"},
};

// The comparison is exact, so it suits only formats that keep these pixels unchanged. A size
// mismatch ends this helper before the loop, which would otherwise sample outside the image.
void expect_arrangement(const PixelImage& img, const Arrangement& a, const char* source) {
    ASSERT_EQ(img.width, a.width) << source << " orientation " << a.orientation;
    ASSERT_EQ(img.height, a.height) << source << " orientation " << a.orientation;
    for (std::uint32_t i = 0; i < a.width * a.height; ++i) {
        const auto got = testing::rgba_at(img, i % a.width, i / a.width);
        // For value 6 the letters are DAEBFC, so pixel 1, at column 1 of row 0, must be A, pure
        // red.
        const auto* want = kColours[a.rows[i] - 'A'];
        EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}),
                  (std::vector<int>{int(want[0]), int(want[1]), int(want[2])}))
            << source << " orientation " << a.orientation << " pixel " << i;
    }
}

TEST(Orientation, PngExifChunkForEveryValue) {
    for (const auto& a : kArrangements) {
        // Exif may use either byte order, and a reader that ignored the mark would misread the
        // 16-bit value.
        for (bool le : {true, false}) {
            const ByteVec png = testing::make_png(six_colours(), {{"eXIf", testing::exif_tiff(a.orientation, le)}});
            auto img = decode_image_bytes(png);
            ASSERT_TRUE(img.ok()) << img.error();
            expect_arrangement(*img, a, le ? "png II" : "png MM");
        }
    }
}

// An eXIf chunk after the image data, just before IEND; a damaged CRC leaves it unread.
TEST(Orientation, PngExifAfterTheImageData) {
    for (const auto& a : kArrangements) {
        for (bool damaged : {false, true}) {
            ByteVec png = testing::make_png(six_colours());
            const ByteVec exif = testing::exif_tiff(a.orientation, true);
            // Just the lowest length byte is filled in, so the Exif block must stay under 256
            // bytes.
            ByteVec chunk = {0, 0, 0, static_cast<std::uint8_t>(exif.size()), 'e', 'X', 'I', 'f'};
            chunk.insert(chunk.end(), exif.begin(), exif.end());
            // A PNG checksum covers the type and the data but not the length, hence the start at
            // byte 4 and the 4 extra bytes.
            std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(exif.size() + 4)));
            if (damaged) crc ^= 1;
            for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
            // IEND is 12 bytes, made of length, type and checksum with no data, so this spot lies
            // just before it.
            png.insert(png.end() - 12, chunk.begin(), chunk.end());
            auto img = decode_image_bytes(png);
            ASSERT_TRUE(img.ok()) << img.error();
            // A damaged chunk is compared with the first arrangement, the unturned one, and
            // decoding must still succeed.
            expect_arrangement(*img, damaged ? kArrangements[0] : a, damaged ? "damaged trailing exif" : "trailing exif");
        }
    }
}

TEST(Orientation, TiffTagAndWebpExifChunk) {
    for (const auto& a : kArrangements) {
        auto img = decode_image_bytes(testing::make_tiff(six_colours(), a.orientation));
        ASSERT_TRUE(img.ok()) << img.error();
        expect_arrangement(*img, a, "tiff");
    }
    // The table starts at value 1, so index 5 holds value 6.
    const Arrangement& six = kArrangements[5];
    ByteVec prefixed = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec tiff = testing::exif_tiff(6);
    prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
    // WebP files carry the block with or without the JPEG-style prefix, and both must be read.
    for (const auto& exif : {tiff, prefixed}) {
        auto img = decode_image_bytes(testing::make_webp_with_exif(six_colours(), exif));
        ASSERT_TRUE(img.ok()) << img.error();
        expect_arrangement(*img, six, "webp");
    }
}

TEST(Orientation, BadExifMeansNoOrientation) {
    const ByteVec good = testing::exif_tiff(6);
    EXPECT_EQ(orientation_from_exif(good), 6);
    ByteVec out_of_range = testing::exif_tiff(9);
    ByteVec zero = testing::exif_tiff(0);
    // Twenty bytes leave 12 after the TIFF header, too few for the 2-byte entry count and one
    // 12-byte entry.
    ByteVec truncated(good.begin(), good.begin() + 20);
    ByteVec bad_magic = good;
    // Bytes 2 and 3 hold TIFF's fixed number 42, so changing byte 2 spoils it in either byte
    // order.
    bad_magic[2] = 43;
    ByteVec far_ifd = good;
    // Bytes 4 to 7 are the offset of the directory, which this change makes at least 255 in either
    // byte order.
    far_ifd[4] = 0xff;
    for (const auto& b : {out_of_range, zero, truncated, bad_magic, far_ifd, ByteVec{}})
        EXPECT_FALSE(orientation_from_exif(b).has_value());
    EXPECT_FALSE(orientation_from_jpeg_app1(good).has_value());  // no "Exif\0\0" prefix

    // A broken block leaves the image as decoded; it is not a failure.
    auto img = decode_image_bytes(testing::make_png(six_colours(), {{"eXIf", truncated}}));
    ASSERT_TRUE(img.ok()) << img.error();
    expect_arrangement(*img, kArrangements[0], "png with truncated exif");
}

TEST(Orientation, HeifStyleTransformsAsExifValues) {
    // Anticlockwise quarter turns, then the mirror (0 top-bottom, 1 left-right).
    EXPECT_EQ(orientation_from_rotation_mirror(0, -1), 1);
    // One anticlockwise turn makes ABC / DEF into CF / BE / AD, the letters listed for value 8.
    EXPECT_EQ(orientation_from_rotation_mirror(1, -1), 8);
    EXPECT_EQ(orientation_from_rotation_mirror(2, -1), 3);
    EXPECT_EQ(orientation_from_rotation_mirror(3, -1), 6);
    EXPECT_EQ(orientation_from_rotation_mirror(0, 1), 2);
    EXPECT_EQ(orientation_from_rotation_mirror(0, 0), 4);
    // A quarter turn anticlockwise then left-right: the first row becomes the first column.
    EXPECT_EQ(orientation_from_rotation_mirror(1, 0), 5);
    // Three anticlockwise turns give DA / EB / FC, and swapping left and right gives AD / BE / CF,
    // which is value 5.
    EXPECT_EQ(orientation_from_rotation_mirror(3, 1), 5);
    // The order matters: CF / BE / AD swapped left to right is FC / EB / DA, value 7.
    EXPECT_EQ(orientation_from_rotation_mirror(1, 1), 7);
}

}  // namespace
}  // namespace quorvex::engine
