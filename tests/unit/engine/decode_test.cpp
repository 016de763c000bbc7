/*
 * Runs encoded images through decode_image_bytes and checks layout, size and samples, with the
 * size probes image_dimensions and image_file_dimensions checked beside it for many formats.
 * Inputs are built in memory by fixtures, written out byte by byte, or produced by command-line
 * tools in a temporary directory, so convert must sit in /usr/bin and img2webp, apngasm and
 * avifenc must be on the PATH. Most tests walk a table of cases and put the case's name in the
 * failure text. Results are asserted ok before they are used for pixels, and lossless formats are
 * compared exactly while lossy ones get a tolerance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <qoi.h>

#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;
using V = std::vector<std::uint32_t>;

// Reads one 16-bit sample in native byte order. The index counts samples, not pixels, so in an
// RGB16 image sample 3 is the red of the second pixel. memcpy avoids a misaligned or aliasing read
// from the byte buffer. There is no bounds check, so the caller must keep the index inside the
// data.
std::uint16_t u16_at(const PixelImage& img, std::size_t sample) {
    std::uint16_t v;
    std::memcpy(&v, img.data.data() + sample * 2, 2);
    return v;
}

TEST(DecodeLayouts, PngKeepsItsLayout) {
    struct Case {
        PixelImage source;
        bool palette;
        Layout want;
        const char* what;
    };
    // Each source doubles as the expected result, so the values differ by position and between
    // channels to expose swapped samples or bytes. In the palette case column 0 is fully
    // transparent yet has the colour 10, 20, 30, which must survive because the whole buffer is
    // compared. Its other columns have alpha 254, 253 and 252, so one palette needs several alpha
    // entries.
    const Case cases[] = {
        {testing::make_image(5, 3, Layout::L8, [](auto x, auto y) { return V{x * 40 + y}; }), false, Layout::L8, "grey"},
        {testing::make_image(5, 3, Layout::LA8, [](auto x, auto) { return V{x * 40, 255 - x * 50}; }), false, Layout::LA8,
         "grey+alpha"},
        {testing::make_image(5, 3, Layout::RGBA16, [](auto x, auto y) { return V{x * 9000, y * 20000, 65535, 1000 + x}; }),
         false, Layout::RGBA16, "16-bit RGBA"},
        {testing::make_image(4, 2, Layout::RGBA8,
                             [](auto x, auto) { return x == 0 ? V{10, 20, 30, 0} : V{200, 100, 50, 255 - x}; }),
         true, Layout::RGBA8, "palette with tRNS"},
        {testing::make_image(4, 2, Layout::RGB16, [](auto x, auto) { return V{x * 300, 2, 65535}; }), false,
         Layout::RGB16, "16-bit RGB"},
    };
    for (const auto& c : cases) {
        // The palette case must come back expanded to RGBA8 rather than as indices, while the
        // other cases keep the layout they were encoded from.
        auto img = decode_image_bytes(testing::make_png(c.source, {}, c.palette));
        ASSERT_TRUE(img.ok()) << c.what << ": " << img.error();
        EXPECT_EQ(img->layout, c.want) << c.what;
        EXPECT_EQ(img->data, c.source.data) << c.what;  // exact samples, native order
    }
}

// JPEG is lossy, so only the layout is exact here and sample values get a margin. The flat colours
// keep that margin small: grey 77 may come back as 75 to 79.
TEST(DecodeLayouts, JpegRgbGreyAndCmyk) {
    auto rgb = decode_image_bytes(testing::make_jpeg(
        testing::make_image(16, 8, Layout::RGB8, [](auto, auto) { return V{0, 128, 255}; })));
    ASSERT_TRUE(rgb.ok()) << rgb.error();
    EXPECT_EQ(rgb->layout, Layout::RGB8);
    auto grey = decode_image_bytes(testing::make_jpeg(
        testing::make_image(16, 8, Layout::L8, [](auto, auto) { return V{77}; })));
    ASSERT_TRUE(grey.ok()) << grey.error();
    EXPECT_EQ(grey->layout, Layout::L8);
    EXPECT_NEAR(grey->data[5], 77, 2);

    // The CMYK file must be converted to RGB8, not passed on as four channels. Checking that red
    // stays red also catches inverted ink values, which would give a very different colour.
    testing::TempDir dir;
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 16x16 xc:red -colorspace CMYK " + dir.path("c.jpg")));
    auto cmyk = decode_image_bytes(testing::read_file(dir.path("c.jpg")));
    ASSERT_TRUE(cmyk.ok()) << cmyk.error();
    EXPECT_EQ(cmyk->layout, Layout::RGB8);
    const auto px = testing::rgba_at(*cmyk, 8, 8);
    EXPECT_GE(px[0], 250);
    EXPECT_LE(px[1], 5);
    EXPECT_LE(px[2], 5);
}

// Copies every byte of the string, including zeros. Literals with a zero byte need the s suffix at
// the call, since a plain literal would be cut at the first zero when converted to std::string.
ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }

TEST(DecodeLayouts, PnmFamily) {
    using namespace std::string_literals;
    struct Case {
        ByteVec bytes;
        Layout layout;
        Dimensions dims;
        std::vector<std::uint16_t> samples;  // first samples, in the layout's width
    };
    // Samples are scaled from the file's maximum to the full range and rounded to nearest. With
    // maximum 1000, the bytes 01 f4 are 500, and 500 * 65535 / 1000 = 32767.5 gives 32768; with
    // maximum 15, 5 gives 85. A maximum above 255 means two big-endian bytes per sample and a
    // 16-bit layout. In P1 and P4 a 1 is black, so it becomes 0, whereas in the P7 black-and-white
    // case 1 becomes 255. The P4 row of 10 pixels takes two bytes, of which the last six bits are
    // padding.
    const Case cases[] = {
        {bytes_of("P5\n# comment\n2 1\n1000\n"s + "\x03\xe8\x01\xf4"s), Layout::L16, {2, 1}, {65535, 32768}},
        {bytes_of("P5 2 1 255 \x00\xff"s), Layout::L8, {2, 1}, {0, 255}},
        {bytes_of("P5 3 1 15\n\x00\x0f\x05"s), Layout::L8, {3, 1}, {0, 255, 85}},
        {bytes_of("P2\n2 2\n4\n0 1\n2 4\n"), Layout::L8, {2, 2}, {0, 64, 128, 255}},
        {bytes_of("P3 1 1 255 10 20 30"), Layout::RGB8, {1, 1}, {10, 20, 30}},
        {bytes_of("P6 1 1 65535\n\x12\x34\x00\x00\xff\xff"s), Layout::RGB16, {1, 1}, {0x1234, 0, 65535}},
        {bytes_of("P1\n3 1\n1 0 1\n"), Layout::L8, {3, 1}, {0, 255, 0}},
        {bytes_of("P1 3 1 101"), Layout::L8, {3, 1}, {0, 255, 0}},
        {bytes_of("P4\n10 1\n\x80\x40"s), Layout::L8, {10, 1}, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
        {bytes_of("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04\x05\x06\x07\x08"s),
         Layout::RGBA8, {2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {bytes_of("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"s), Layout::L8,
         {2, 1}, {0, 255}},
    };
    for (const auto& c : cases) {
        // The two magic characters serve as the case's label in failures; several cases share one,
        // so the sample index and values help to tell them apart.
        const std::string name(c.bytes.begin(), c.bytes.begin() + 2);
        auto dims = image_dimensions(c.bytes);
        ASSERT_TRUE(dims.ok()) << name << ": " << dims.error();
        EXPECT_EQ(*dims, c.dims) << name;
        auto img = decode_image_bytes(c.bytes);
        ASSERT_TRUE(img.ok()) << name << ": " << img.error();
        // This has to be an assertion, because the layout decides below whether the buffer is read
        // as one or two bytes per sample.
        ASSERT_EQ(img->layout, c.layout) << name;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            const unsigned got = bytes_per_sample(img->layout) == 2 ? u16_at(*img, i) : img->data.at(i);
            EXPECT_EQ(got, c.samples[i]) << name << " sample " << i;
        }
    }
    // Inputs that must be refused, in order: a sample of 255 above the maximum of 100, a maximum
    // of zero, one raster byte where two are due, a P7 header without height, depth or maximum,
    // one text sample where two are due, and a width of zero.
    for (const auto& bad : {bytes_of("P5 2 1 100 \x00\xff"s), bytes_of("P5 2 1 0 \x00\x00"s),
                            bytes_of("P5 2 1 255 \x00"s), bytes_of("P7\nWIDTH 2\nENDHDR\n"),
                            bytes_of("P2 2 1 255 1"), bytes_of("P6 0 1 255\n")}) {
        EXPECT_FALSE(decode_image_bytes(bad).ok()) << std::string(bad.begin(), bad.end());
    }
}

// Flattens an image row by row into RGBA quadruples, so that images in different layouts can be
// compared pixel by pixel. Entry i is the pixel at x = i % width, y = i / width; for a 13-pixel
// width, entry 20 is x 7, y 1.
std::vector<std::vector<int>> all_rgba(const PixelImage& img) {
    std::vector<std::vector<int>> out;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(testing::rgba_at(img, x, y));
    return out;
}

TEST(DecodeLayouts, BmpVariantsMatchTheirSource) {
    testing::TempDir dir;
    const std::string src = dir.path("src.png");
    // k takes only the values 0 to 7, so the picture has eight colours and fits a palette without
    // loss. The odd width of 13 makes a 24-bit row 39 bytes long, which BMP pads to 40, so a
    // reader that ignores padding shears the image.
    testing::write_file(src, testing::make_png(testing::make_image(13, 7, Layout::RGB8, [](auto x, auto y) {
                            const std::uint32_t k = (x / 2 + y) % 8;
                            return V{k * 36, 255 - k * 30, (k & 1) * 200};
                        })));
    auto reference = decode_image_bytes(testing::read_file(src));
    ASSERT_TRUE(reference.ok()) << reference.error();
    struct Case {
        const char* options;
        const char* name;
        int compression;  // expected field value at offset 30, -1 for any
    };
    // Each options string ends where the output path is appended, so a format prefix such as BMP3:
    // must stay last and the RGB565 entry needs its trailing space.
    const Case cases[] = {
        {"-type Palette -compress RLE BMP3:", "rle8.bmp", 1},
        {"-type Palette -compress None BMP3:", "pal.bmp", 0},
        {"-type TrueColor BMP3:", "rgb24.bmp", 0},
        {"-type TrueColor -define bmp:subtype=RGB565 ", "rgb565.bmp", 3},
        {"-type TrueColorAlpha BMP:", "argb.bmp", 3},
        {"-type TrueColor BMP2:", "os2.bmp", -1},
    };
    for (const auto& c : cases) {
        const std::string out = dir.path(c.name);
        ASSERT_TRUE(testing::run(std::string("/usr/bin/convert ") + src + " " + c.options + out)) << c.name;
        const ByteVec bytes = testing::read_file(out);
        // Confirms that convert really wrote the wanted variant; otherwise a case could pass
        // without testing, say, run-length decoding. Offset 30 is the 14-byte file header plus 16
        // bytes into the info header. The OS/2 case skips this, as its shorter header has no
        // compression field there.
        if (c.compression >= 0) {
            ASSERT_EQ(bytes.at(30), c.compression) << c.name;
        }
        auto img = decode_image_bytes(bytes);
        ASSERT_TRUE(img.ok()) << c.name << ": " << img.error();
        auto dims = image_dimensions(bytes);
        ASSERT_TRUE(dims.ok());
        EXPECT_EQ(*dims, (Dimensions{13, 7}));
        const auto got = all_rgba(*img), want = all_rgba(*reference);
        ASSERT_EQ(got.size(), want.size());
        // Everything must match exactly except RGB565, where five bits per channel leave steps of
        // about 8 between levels.
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(got[i][ch], want[i][ch], std::string(c.name) == "rgb565.bmp" ? 8 : 0)
                    << c.name << " pixel " << i << " channel " << ch;
    }
}

TEST(DecodeLayouts, TopDownBmpAndRle4) {
    // 2 x 2, 4-bit palette, run-length coded and top-down uncompressed twins, built by hand.
    auto le32 = [](ByteVec& b, std::uint32_t v) {
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    };
    // Builds a 2-pixel-wide BMP. The pixel offset is 14 + 40 + 16 * 4 = 118, just after the
    // palette, and the five zero fields include the colour count, where zero means the full 16
    // entries for 4 bits. A negative height marks rows stored from the top down. Palette entry i
    // has red 0, green i and blue i * 16, so index 3 decodes to 0, 3, 48.
    auto bmp = [&](std::int32_t height, int bpp, int compression, const ByteVec& pixels) {
        ByteVec b = {'B', 'M'};
        le32(b, 0);
        le32(b, 0);
        le32(b, 14 + 40 + 16 * 4);
        le32(b, 40);
        le32(b, 2);
        le32(b, static_cast<std::uint32_t>(height));
        b.insert(b.end(), {1, 0, std::uint8_t(bpp), 0});
        le32(b, static_cast<std::uint32_t>(compression));
        for (int i = 0; i < 5; ++i) le32(b, 0);
        for (int i = 0; i < 16; ++i) b.insert(b.end(), {std::uint8_t(i * 16), std::uint8_t(i), 0, 0});  // B, G, R, 0
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    };
    // Display rows: top = indices 1 2, bottom = indices 3 4.
    const ByteVec rle4 = bmp(2, 4, 2, {2, 0x34, 0, 0, 2, 0x12, 0, 0, 0, 1});
    // Uncompressed rows are padded to four bytes, so each row's single byte of two pixels is
    // followed by three zeros.
    const ByteVec top_down = bmp(-2, 4, 0, {0x12, 0, 0, 0, 0x34, 0, 0, 0});
    // Here 0, 4 starts a literal stretch of four pixels, 3, 4, 0, 0, in a row only two wide. The
    // surplus pixels must be dropped without spilling into the next row or failing the decode. The
    // last row also goes straight to the end-of-bitmap code with no end-of-line before it.
    const ByteVec rle4_absolute = bmp(2, 4, 2, {0, 4, 0x34, 0x00, 0, 0, 2, 0x12, 0, 1});
    for (const auto& bytes : {rle4, top_down, rle4_absolute}) {
        auto img = decode_image_bytes(bytes);
        ASSERT_TRUE(img.ok()) << img.error();
        ASSERT_EQ(img->layout, Layout::RGB8);
        EXPECT_EQ(testing::rgba_at(*img, 0, 0), (std::vector<int>{0, 1, 16, 255}));
        EXPECT_EQ(testing::rgba_at(*img, 1, 0), (std::vector<int>{0, 2, 32, 255}));
        EXPECT_EQ(testing::rgba_at(*img, 0, 1), (std::vector<int>{0, 3, 48, 255}));
        EXPECT_EQ(testing::rgba_at(*img, 1, 1), (std::vector<int>{0, 4, 64, 255}));
    }
}

// Size and pixels must both come from the same, largest entry. The 48-pixel size is requested
// between 16 and 32, so the choice should rest on size and not on position.
TEST(DecodeLayouts, IcoTakesTheLargestEntry) {
    testing::TempDir dir;
    const std::string ico = dir.path("a.ico");
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 48x48 xc:'#0000ff80' -fill red -draw 'rectangle 10,10 47,47' "
                             "-define icon:auto-resize=16,48,32 " + ico));
    const ByteVec bytes = testing::read_file(ico);
    auto dims = image_dimensions(bytes);
    ASSERT_TRUE(dims.ok()) << dims.error();
    EXPECT_EQ(*dims, (Dimensions{48, 48}));
    auto img = decode_image_bytes(bytes);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 48u);
    EXPECT_EQ(img->height, 48u);
    // Pixel 40,40 lies inside the opaque red rectangle, while 2,2 lies in the background, whose
    // alpha 0x80 is 128. Together they show that partial transparency is kept and not reduced to
    // on or off.
    EXPECT_EQ(testing::rgba_at(*img, 40, 40), (std::vector<int>{255, 0, 0, 255}));
    const auto corner = testing::rgba_at(*img, 2, 2);
    EXPECT_NEAR(corner[3], 128, 2);
    EXPECT_EQ(corner[2], 255);

    // A 256 px PNG entry is read through the PNG decoder, and by path from its header.
    const std::string big = dir.path("big.ico");
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 256x256 xc:lime -define icon:auto-resize=256,16 " + big));
    auto big_img = decode_image_bytes(testing::read_file(big));
    ASSERT_TRUE(big_img.ok()) << big_img.error();
    EXPECT_EQ(big_img->width, 256u);
    EXPECT_EQ(testing::rgba_at(*big_img, 100, 100), (std::vector<int>{0, 255, 0, 255}));
    auto by_path = image_file_dimensions(big);
    ASSERT_TRUE(by_path.ok()) << by_path.error();
    EXPECT_EQ(*by_path, (Dimensions{256, 256}));
}

TEST(DecodeLayouts, QoiAndTiff) {
    const PixelImage rgba = testing::make_image(3, 2, Layout::RGBA8, [](auto x, auto y) { return V{x * 80, y * 100, 7, 200}; });
    qoi_desc desc{3, 2, 4, QOI_SRGB};
    int len = 0;
    void* q = qoi_encode(rgba.data.data(), &desc, &len);
    ASSERT_NE(q, nullptr);
    // The encoder allocates its result with malloc, so the bytes are copied into a vector and the
    // original is released with free before any later assertion can leave the test.
    const ByteVec qoi(static_cast<std::uint8_t*>(q), static_cast<std::uint8_t*>(q) + len);
    std::free(q);
    auto img = decode_image_bytes(qoi);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->layout, Layout::RGBA8);
    EXPECT_EQ(img->data, rgba.data);
    EXPECT_EQ(*image_dimensions(qoi), (Dimensions{3, 2}));

    testing::TempDir dir;
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 9x4 xc:blue -compress lzw " + dir.path("t.tiff")));
    const ByteVec tiff = testing::read_file(dir.path("t.tiff"));
    EXPECT_EQ(*image_dimensions(tiff), (Dimensions{9, 4}));
    auto by_path = image_file_dimensions(dir.path("t.tiff"));
    ASSERT_TRUE(by_path.ok()) << by_path.error();
    EXPECT_EQ(*by_path, (Dimensions{9, 4}));
    auto t = decode_image_bytes(tiff);
    ASSERT_TRUE(t.ok()) << t.error();
    // The TIFF path gives RGBA8 even for this image without alpha. The pixel checked, 8,3, is the
    // last one of the 9 by 4 image.
    EXPECT_EQ(t->layout, Layout::RGBA8);
    EXPECT_EQ(testing::rgba_at(*t, 8, 3), (std::vector<int>{0, 0, 255, 255}));
}

TEST(DecodeLayouts, TiffGreyAndRgbInEveryLayout) {
    // Not multiples of the 16-pixel tile, so the last tiles reach past the image.
    const std::uint32_t w = 21, h = 13;
    // Straight 16-bit samples with low bits that rounding to 8 bits must use, alpha from 0
    // to 65535.
    auto colour = [](std::size_t i, int c) {
        return static_cast<std::uint32_t>(((i + c * 101) * 40503 + 4321) % 65536);
    };
    // Alpha rises with the pixel index, with some unevenness in its low bits. Pixel 0 gets 0,
    // pixel 1 gets 241 + 53 = 294, and the last, pixel 272, would exceed the range and is capped
    // at 65535.
    auto alpha = [](std::size_t i) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(65535, i * 241 + i * 53 % 241));
    };
    // Scales to 8 bits rounding to nearest: 65535 gives 255, and 294 gives 1 where truncation
    // would also give 1 but with 200 would differ from nearest only below the half step.
    auto to_8bit = [](std::uint32_t v) { return (v * 255 + 32767) / 65535; };
    struct Case {
        const char* what;
        testing::TiffLayout how;
    };
    // Designated initialisers must follow the order in which the fields are declared, or the code
    // does not compile. A case with associated set must keep its alpha, because the tolerance
    // below divides by the stored alpha.
    const Case cases[] = {
        {"16-bit", {}},
        {"16-bit planes", {.planar = true}},
        {"16-bit tiles", {.tiled = true}},
        {"16-bit tiled planes", {.planar = true, .tiled = true}},
        {"16-bit min-is-white, LZW", {.white = true, .lzw = true}},
        {"16-bit min-is-white planes", {.planar = true, .white = true}},
        {"16-bit associated", {.associated = true}},
        {"16-bit associated tiled planes, LZW", {.planar = true, .tiled = true, .associated = true, .lzw = true}},
        {"16-bit turned half round", {.orientation = 3}},
        {"8-bit", {.bits = 8}},
        {"8-bit min-is-white planes", {.bits = 8, .planar = true, .white = true}},
        {"8-bit associated", {.bits = 8, .associated = true}},
        {"8-bit associated tiled planes", {.bits = 8, .planar = true, .tiled = true, .associated = true}},
        {"16-bit RGB associated", {.colours = 3, .associated = true}},
        {"16-bit RGB associated planes, LZW", {.colours = 3, .planar = true, .associated = true, .lzw = true}},
        {"16-bit RGB associated tiles, LZW", {.colours = 3, .tiled = true, .associated = true, .lzw = true}},
        {"16-bit RGB associated tiled planes", {.colours = 3, .planar = true, .tiled = true, .associated = true}},
        {"16-bit RGB tiled planes", {.colours = 3, .planar = true, .tiled = true}},
        {"16-bit RGB associated turned a quarter", {.colours = 3, .associated = true, .orientation = 6}},
        {"8-bit RGB tiled planes", {.bits = 8, .colours = 3, .planar = true, .tiled = true}},
        {"8-bit RGB associated tiled planes",
         {.bits = 8, .colours = 3, .planar = true, .tiled = true, .associated = true}},
        // Uncompressed tiles of a size that is no multiple of 1 KiB, as in the tiled planes above.
        {"8-bit RGB without alpha, tiles", {.bits = 8, .colours = 3, .alpha = false, .tiled = true}},
        {"16-bit RGB without alpha, tiled planes", {.colours = 3, .alpha = false, .planar = true, .tiled = true}},
        {"16-bit grey without alpha", {.alpha = false}},
        {"16-bit grey without alpha, min-is-white tiles, LZW", {.alpha = false, .tiled = true, .white = true, .lzw = true}},
    };
    for (const auto& c : cases) {
        const std::uint32_t top = c.how.bits == 8 ? 255 : 65535;
        const int colours = c.how.colours, spp = colours + (c.how.alpha ? 1 : 0);
        // Builds the samples as the file holds them, pixel by pixel with alpha last. For 8-bit
        // files, colour and alpha are reduced first and multiplied afterwards, as the file has
        // only those 8-bit values. Min-is-white inversion comes after the multiplication and
        // touches colour only, never alpha.
        std::vector<std::uint16_t> stored;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            const std::uint32_t a = c.how.bits == 8 ? to_8bit(alpha(i)) : alpha(i);
            for (int k = 0; k < colours; ++k) {
                std::uint32_t v = c.how.bits == 8 ? to_8bit(colour(i, k)) : colour(i, k);
                if (c.how.associated) v = (v * std::uint64_t{a} + top / 2) / top;
                if (c.how.white) v = top - v;
                stored.push_back(static_cast<std::uint16_t>(v));
            }
            if (c.how.alpha) stored.push_back(static_cast<std::uint16_t>(a));
        }
        // Orientations from 5 up swap the axes, so the 21 by 13 image must come out 13 by 21.
        const bool quarter = c.how.orientation >= 5;
        const std::uint32_t shown_w = quarter ? h : w, shown_h = quarter ? w : h;
        auto img = decode_image_bytes(testing::make_tiff_in_layout(w, h, stored, c.how));
        // Records a failure and moves on instead of asserting, so one broken layout does not hide
        // the results of the rest. The size must be right before the pixel loop, which reads by
        // the expected width and height.
        if (!img.ok() || img->layout != Layout::RGBA8 || img->width != shown_w || img->height != shown_h) {
            ADD_FAILURE() << c.what << ": " << (img.ok() ? "another layout or size" : img.error());
            continue;
        }
        int wrong = 0;
        for (std::uint32_t y = 0; y < shown_h; ++y)
            for (std::uint32_t x = 0; x < shown_w; ++x) {
                // Orientation 3 shows the stored rows turned half round, 6 turned clockwise.
                const std::size_t i = c.how.orientation == 3 ? std::size_t{h - 1 - y} * w + (w - 1 - x)
                                      : c.how.orientation == 6 ? std::size_t{h - 1 - x} * w + y
                                                               : std::size_t{y} * w + x;
                const int a = c.how.alpha ? static_cast<int>(to_8bit(alpha(i))) : 255;
                // Colour multiplied by alpha keeps half a stored step, which straight colour
                // magnifies where alpha is low.
                const int stored_alpha = c.how.alpha ? stored[i * spp + colours] : 0;
                // Zero alpha leaves no colour to recover, so any value passes; testing it first
                // also avoids dividing by zero. For pixel 1, an 8-bit file stores alpha 1 and
                // allows 1 + 255 / 2 = 128, while a 16-bit file stores 294 and allows just 1.
                const int tolerance = !c.how.associated ? 0 : a == 0 ? 255 : 1 + 255 / (2 * stored_alpha);
                const std::vector<int> got = testing::rgba_at(*img, x, y);
                // Alpha must match exactly in every case, and a grey source must give three equal
                // colour channels.
                bool ok = got[3] == a && (colours == 3 || (got[1] == got[0] && got[2] == got[0]));
                for (int k = 0; k < 3; ++k) {
                    const int want = static_cast<int>(to_8bit(colour(i, colours == 1 ? 0 : k)));
                    ok = ok && std::abs(got[k] - want) <= tolerance;
                }
                // Counts every wrong pixel but prints only the first four of a case; the check
                // after the loops reports the total.
                if (!ok && wrong++ < 4)
                    ADD_FAILURE() << c.what << " at " << x << "," << y << ": " << got[0] << "," << got[1] << ","
                                  << got[2] << "," << got[3] << " for " << to_8bit(colour(i, 0)) << " with alpha "
                                  << a;
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

TEST(DecodeAnimated, FirstFrameOfGifWebpAndApng) {
    testing::TempDir dir;
    // Numbered names: apngasm reads frames by number.
    const char* colours[] = {"red", "lime", "blue"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(testing::run(std::string("/usr/bin/convert -size 64x48 xc:") + colours[i] + " " +
                                 dir.path("f" + std::to_string(i + 1) + ".png")));
    testing::GifFrame f;
    f.width = f.height = 64;
    std::vector<testing::GifFrame> frames;
    for (std::uint8_t i = 0; i < 3; ++i) {
        // Fills the whole frame with palette index i. The same frame object is reused, as
        // push_back stores a copy of it.
        f.indices.assign(64 * 64, i);
        f.delay_cs = 10;
        frames.push_back(f);
    }
    testing::write_file(dir.path("a.gif"), testing::make_gif(64, 64, {255, 0, 0, 0, 255, 0, 0, 0, 255}, frames, 0));
    ASSERT_TRUE(testing::run("cd " + dir.path("") + " && img2webp -loop 0 -lossless f1.png f2.png f3.png -o a.webp"));
    ASSERT_TRUE(testing::run("cd " + dir.path("") + " && apngasm a.apng f1.png f2.png f3.png -z0"));
    struct Case {
        std::string file;
        Dimensions dims;
    };
    // The GIF comes from 64 by 64 frames built in memory, while the other two use the 64 by 48 PNG
    // files, hence the different heights.
    for (const Case& c : {Case{"a.gif", {64, 64}}, Case{"a.webp", {64, 48}}, Case{"a.apng", {64, 48}}}) {
        const ByteVec bytes = testing::read_file(dir.path(c.file));
        ASSERT_FALSE(bytes.empty()) << c.file;
        auto dims = image_dimensions(bytes);
        ASSERT_TRUE(dims.ok()) << c.file << ": " << dims.error();
        EXPECT_EQ(*dims, c.dims) << c.file;
        auto img = decode_image_bytes(bytes);
        ASSERT_TRUE(img.ok()) << c.file << ": " << img.error();
        EXPECT_EQ(img->width, c.dims.width) << c.file;
        EXPECT_EQ(img->height, c.dims.height) << c.file;
        EXPECT_EQ(testing::rgba_at(*img, 0, 0), (std::vector<int>{255, 0, 0, 255})) << c.file;
    }
}

TEST(DecodeAnimated, AvifIsDecodedAndNotHeif) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::run("/usr/bin/convert -size 64x48 xc:red " + dir.path("red.png")));
    ASSERT_TRUE(testing::run("avifenc " + dir.path("red.png") + " " + dir.path("red.avif")));
    const ByteVec avif = testing::read_file(dir.path("red.avif"));
    // AVIF shares its container format with HEIF, so the check must tell them apart by more than
    // the container.
    EXPECT_FALSE(is_heif(avif));
    auto dims = image_dimensions(avif);
    ASSERT_TRUE(dims.ok()) << dims.error();
    EXPECT_EQ(*dims, (Dimensions{64, 48}));
    auto by_path = image_file_dimensions(dir.path("red.avif"));
    ASSERT_TRUE(by_path.ok()) << by_path.error();
    EXPECT_EQ(*by_path, (Dimensions{64, 48}));
    auto img = decode_image_bytes(avif);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    EXPECT_EQ(img->layout, Layout::RGB8);
    const auto px = testing::rgba_at(*img, 30, 20);
    EXPECT_GE(px[0], 240);
    EXPECT_LE(px[1], 15);
    EXPECT_LE(px[2], 15);

    // A 10-bit file gives 16-bit samples; irot turns the decoded image.
    ASSERT_TRUE(testing::run("avifenc -d 10 --irot 1 " + dir.path("red.png") + " " + dir.path("deep.avif")));
    const ByteVec deep = testing::read_file(dir.path("deep.avif"));
    // The probe gives the stored size, before the quarter turn, whereas the decoded image below
    // has its sides swapped to 48 by 64. Code that uses both must not expect them to agree for a
    // turned file.
    EXPECT_EQ(*image_dimensions(deep), (Dimensions{64, 48}));
    auto d = decode_image_bytes(deep);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->layout, Layout::RGB16);
    EXPECT_EQ(d->width, 48u);
    EXPECT_EQ(d->height, 64u);
    // Sample 0 is the red of the first pixel. The bound shows that 10-bit values are scaled to the
    // full 16-bit range, since an unscaled one could be at most 1023.
    EXPECT_GE(u16_at(*d, 0), 60000);
}

}  // namespace
}  // namespace quorvex::engine
