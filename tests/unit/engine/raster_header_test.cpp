/*
 * Checks that an image's size and orientation can be read from its header bytes alone, and that
 * PNG and WebP files can be told to be animated or still the same way. The RasterHeader tests
 * build or encode small images, pass them through header_of, and compare the result with the known
 * size or with what the full decoder shows. The AnimationHeaders tests run tables of whole,
 * truncated and foreign byte strings through the two animation checks. An unreadable header must
 * come back as an error there, which is kept apart from the answer "not animated".
 */
#include "engine/codec/raster_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;

// Red grows by 40 a column and green by 60 a row, so neighbouring pixels differ and a turned or
// mirrored picture is a different one. The values wrap at 256: column 7 gives 280 % 256 = 24.
PixelImage rgb(std::uint32_t w, std::uint32_t h) {
    return testing::make_image(w, h, Layout::RGB8, [](std::uint32_t x, std::uint32_t y) {
        return std::vector<std::uint32_t>{x * 40 % 256, y * 60 % 256, 90};
    });
}

// A JPEG APP1 segment marks its EXIF data with "Exif" and two zero bytes before the TIFF
// structure. The PNG, TIFF and WebP cases don't go through here because those containers carry no
// such prefix in these fixtures.
ByteVec jpeg_app1(int orientation) {
    ByteVec p = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec t = testing::exif_tiff(orientation, false);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

// Leaving the fallback out means the bytes themselves must identify the format. Passing one stands
// for the format a file extension would suggest.
Result<RasterHeader> header_of(const ByteVec& bytes, std::optional<ImageFormat> fallback = std::nullopt) {
    MemorySource src(bytes);
    return read_raster_header(src, fallback);
}

// Every container that carries an orientation: the header alone gives the size the
// decoder shows.
TEST(RasterHeader, OrientationAgreesWithTheDecoderForEveryValue) {
    // The sides differ so that a swap is visible. Values 1 to 4 keep 3x2, while 5 to 8 turn the
    // picture by a quarter and show 2x3.
    const PixelImage img = rgb(3, 2);
    for (int o = 1; o <= 8; ++o) {
        const std::pair<const char*, ByteVec> files[] = {
            {"jpeg", testing::make_jpeg(img, jpeg_app1(o))},
            {"png", testing::make_png(img, {{"eXIf", testing::exif_tiff(o, true)}})},
            {"tiff", testing::make_tiff(img, o)},
            {"webp", testing::make_webp_with_exif(img, testing::exif_tiff(o))},
        };
        for (const auto& [what, bytes] : files) {
            auto header = header_of(bytes);
            ASSERT_TRUE(header.ok()) << what << " " << o << ": " << header.error();
            // The stored size stays 3x2 for all eight values; the swap appears in displayed()
            // alone.
            EXPECT_EQ(header->stored, (Dimensions{3, 2})) << what << " " << o;
            EXPECT_EQ(header->orientation, std::optional<int>(o)) << what << " " << o;
            auto decoded = decode_image_bytes(bytes);
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            // The expected size comes from decoding the same bytes, so header reader and decoder
            // cannot drift apart unnoticed.
            EXPECT_EQ(header->displayed(), (Dimensions{decoded->width, decoded->height})) << what << " " << o;
        }
    }
}

TEST(RasterHeader, FilesWithoutOrientation) {
    const PixelImage img = rgb(5, 4);
    // TGA is left out because header_of gets no fallback here and each of these formats has to be
    // recognised from its content.
    for (const char* ext : {"jpg", "png", "webp", "gif", "bmp", "qoi", "ico", "tiff", "ppm"}) {
        auto bytes = encode_image(img, ext, 90);
        ASSERT_TRUE(bytes.ok()) << ext << ": " << bytes.error();
        auto header = header_of(*bytes);
        ASSERT_TRUE(header.ok()) << ext << ": " << header.error();
        EXPECT_EQ(header->displayed(), (Dimensions{5, 4})) << ext;
        // Our TIFF writer stores the top-left value; the others carry none.
        EXPECT_EQ(header->orientation, std::string_view(ext) == "tiff" ? std::optional<int>(1) : std::nullopt) << ext;
    }
}

TEST(RasterHeader, ContentWinsOverTheExtensionAndTheExtensionIsTheFallback) {
    const PixelImage img = rgb(6, 3);
    auto jpeg = encode_image(img, "jpg", 90);
    ASSERT_TRUE(jpeg.ok());
    // The fallback names PNG but the JPEG signature is present, so the fallback must not be used.
    auto as_png = header_of(*jpeg, ImageFormat::Png);
    ASSERT_TRUE(as_png.ok()) << as_png.error();
    EXPECT_EQ(as_png->format, ImageFormat::Jpeg);

    // TGA has no signature: only the extension names it.
    auto tga = encode_image(img, "tga", 90);
    ASSERT_TRUE(tga.ok()) << tga.error();
    auto header = header_of(*tga, ImageFormat::Tga);
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->stored, (Dimensions{6, 3}));
    // The same bytes that were readable with a TGA fallback are unidentifiable without one, which
    // shows that the fallback made the difference above.
    auto unnamed = header_of(*tga);
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error(), kUnknownFormatText);

    // Recognised by name, refused by the probe.
    const ByteVec text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // These 12 bytes match no signature, so the fallback selects the PNG reader. That reader
    // reports its own error, which is why the text differs from kUnknownFormatText.
    auto bad = header_of(text, ImageFormat::Png);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "PNG header is truncated");
}

TEST(RasterHeader, FilesOnDiskAndTheirErrors) {
    testing::TempDir dir;
    // Orientation 8 is a quarter turn, so the stored 30x20 must be displayed as 20x30.
    testing::write_file(dir.path("t.jpg"), testing::make_jpeg(rgb(30, 20), jpeg_app1(8)));
    auto header = read_raster_header(dir.path("t.jpg"));
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->displayed(), (Dimensions{20, 30}));

    auto missing = read_raster_header(dir.path("missing.png"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A JPEG cut inside its EXIF segment fails like the decoder's set-up would.
    ByteVec cut = testing::make_jpeg(rgb(30, 20), jpeg_app1(6));
    cut.resize(12);
    auto truncated = header_of(cut);
    ASSERT_FALSE(truncated.ok());
}

// PNG signature, IHDR and the chunks given, then one IDAT and IEND.
ByteVec png_with(const std::vector<testing::PngChunk>& extra) { return testing::make_png(rgb(4, 4), extra); }

// Gives the offset of the four type letters, not of the chunk: in a PNG the chunk's length field
// starts four bytes earlier. The first match anywhere in the buffer counts, and b.size() means
// there was none. Writing the bound as i + 4 <= b.size() keeps buffers shorter than four bytes
// from underflowing.
std::size_t find(const ByteVec& b, const char* type) {
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, type, 4) == 0) return i;
    return b.size();
}

TEST(AnimationHeaders, PngAcTLAmongTheHeaderChunks) {
    // Two big-endian 32-bit numbers: 2 frames, and 0 plays, which in APNG means looping without
    // end.
    const ByteVec actl = {0, 0, 0, 2, 0, 0, 0, 0};
    // The text chunk comes first so that the check has to step over an unrelated chunk before it
    // meets acTL.
    const ByteVec apng = png_with({{"tEXt", {'k', 0, 'v'}}, {"acTL", actl}});
    const ByteVec plain = png_with({{"tEXt", {'k', 0, 'v'}}});

    struct Case {
        const char* what;
        ByteVec bytes;
        std::optional<bool> want;  // nullopt: the header cannot be read
    };
    // Works on its own copy, so apng and plain stay whole for the later rows.
    auto cut_at = [](ByteVec b, std::size_t n) {
        b.resize(n);
        return b;
    };
    // The cut points are counted from the type letters. Adding 6 keeps the type and two payload
    // bytes; subtracting 4 also removes the length field and ends the file exactly between two
    // chunks. In that last case no acTL was seen, yet "still" would be a guess, because one could
    // have followed. Twenty bytes are the signature (8), the IHDR length and type (8) and the
    // width (4), so the height is missing.
    const Case cases[] = {
        {"apng", apng, true},
        {"plain", plain, false},
        // Cut inside the image data: every header chunk is there.
        {"apng cut in IDAT", cut_at(apng, find(apng, "IDAT") + 6), true},
        {"plain cut in IDAT", cut_at(plain, find(plain, "IDAT") + 6), false},
        {"cut inside acTL", cut_at(apng, find(apng, "acTL") + 6), std::nullopt},
        {"cut before IDAT", cut_at(plain, find(plain, "IDAT") - 4), std::nullopt},
        {"cut inside IHDR", cut_at(plain, 20), std::nullopt},
        {"signature only", cut_at(plain, 8), std::nullopt},
        {"empty", {}, std::nullopt},
        {"jpeg bytes", testing::make_jpeg(rgb(4, 4)), std::nullopt},
    };
    for (const Case& c : cases) {
        MemorySource src(c.bytes);
        auto got = png_announces_animation(src);
        // Tests whether an answer is expected at all, not what it is: an optional holding false
        // counts as true here.
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.what;
        } else {
            EXPECT_FALSE(got.ok()) << c.what;
        }
    }
}

// Builds a WebP container with a single chunk, whose name must supply at least four characters. No
// padding byte is added, so callers pass payloads of even length, as RIFF chunks are aligned to
// two bytes.
ByteVec riff(const char* first, const ByteVec& payload) {
    ByteVec b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    b.insert(b.end(), first, first + 4);
    const auto n = static_cast<std::uint32_t>(payload.size());
    // RIFF sizes are little-endian: a payload of 10 is written as 0A 00 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    // The size at offset 4 can be filled in once everything is appended. It excludes the "RIFF"
    // tag and itself: a 10-byte payload makes 12 + 8 + 10 = 30 bytes, so 22 is stored.
    const auto total = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    return b;
}

TEST(AnimationHeaders, WebpVp8xFlag) {
    // The first payload byte holds the flags, with 0x02 for animation. Three reserved bytes
    // follow, then width and height less one in 24 bits each, so 3 means 4 pixels.
    const ByteVec vp8x_animated = riff("VP8X", {0x02, 0, 0, 0, 3, 0, 0, 3, 0, 0});
    // Here a different flag, 0x10 for alpha, is set. A check for any non-zero flag byte would
    // wrongly call this image animated.
    const ByteVec vp8x_still = riff("VP8X", {0x10, 0, 0, 0, 3, 0, 0, 3, 0, 0});
    auto lossy = encode_image(rgb(4, 4), "webp", 80);
    ASSERT_TRUE(lossy.ok());
    auto cut_at = [](ByteVec b, std::size_t n) {
        b.resize(n);
        return b;
    };
    struct Case {
        const char* what;
        ByteVec bytes;
        std::optional<bool> want;
    };
    // The first chunk's payload starts at byte 20. Cutting at 22 keeps the flag byte but not the
    // rest of the VP8X payload, and that must already be an error. Cutting at 24 leaves four bytes
    // of the lossy frame header, and 12 leaves the container header alone. The ANIM row is well
    // formed but starts with a chunk that cannot open a WebP file.
    const Case cases[] = {
        {"vp8x animated", vp8x_animated, true},
        {"vp8x still", vp8x_still, false},
        {"simple lossy", *lossy, false},
        {"vp8x cut in its flags", cut_at(vp8x_animated, 22), std::nullopt},
        {"simple cut in the frame header", cut_at(*lossy, 24), std::nullopt},
        {"riff without a chunk", cut_at(vp8x_animated, 12), std::nullopt},
        {"unknown first chunk", riff("ANIM", {0, 0, 0, 0, 0, 0}), std::nullopt},
        {"png bytes", png_with({}), std::nullopt},
    };
    for (const Case& c : cases) {
        MemorySource src(c.bytes);
        auto got = webp_announces_animation(src);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.what;
        } else {
            EXPECT_FALSE(got.ok()) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvex::engine
