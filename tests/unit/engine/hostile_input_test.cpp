/*
 * Feeds image files with false sizes, missing tails or broken headers to decode_image_bytes and
 * image_dimensions, and checks for a clear error or a consistent image instead of a crash. The
 * huge_ builders encode a tiny valid file and then overwrite the size at known header offsets, so
 * the file declares far more pixels than it holds. Those files are decoded in a forked child with
 * a capped address space, and the child's text comes back to the parent for comparison. The
 * truncation test first decodes each fixture whole, which shows that a later error comes from the
 * cut.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using testing::ByteVec;
using V = std::vector<std::uint32_t>;

// GCC names AddressSanitizer builds with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is called on a line of its own, because a preprocessor that lacks it could not
// parse the call next to the defined() test.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Writes most significant byte first whatever the host order, as PNG stores its integers. The four
// bytes must already exist in b, since the indexing neither grows nor checks it.
void put_be32(ByteVec& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

// A PNG starts with an 8-byte signature, then the IHDR length at 8, type at 12, width at 16,
// height at 20 and CRC at 29. The CRC covers the type and 13 data bytes, 17 in all, and must be
// computed after both patches, or the file would fail on its checksum and not on its size.
ByteVec huge_png() {
    ByteVec png = testing::make_png(testing::make_image(2, 2, Layout::RGBA8, [](auto, auto) { return V{1, 2, 3, 4}; }));
    put_be32(png, 16, 30000);
    put_be32(png, 20, 30000);
    put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

ByteVec huge_jpeg() {
    ByteVec jpeg = testing::make_jpeg(testing::make_image(8, 8, Layout::RGB8, [](auto, auto) { return V{9, 9, 9}; }));
    // Finds the baseline frame header, FF C0. Two length bytes and one precision byte follow the
    // marker, so the height sits at i + 5 and the width at i + 7, both big-endian: 60000 is EA 60.
    // The loop bound keeps i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = 60000 >> 8;
            jpeg[i + 6] = 60000 & 0xff;
            jpeg[i + 7] = 60000 >> 8;
            jpeg[i + 8] = 60000 & 0xff;
            break;
        }
    }
    return jpeg;
}

ByteVec huge_gif() {
    testing::GifFrame f;
    f.width = f.height = 2;
    f.indices = {0, 1, 1, 0};
    ByteVec gif = testing::make_gif(2, 2, {0, 0, 0, 255, 255, 255}, {f});
    // Bytes 6 to 9 are the logical screen size, low byte first: 10000 is 10 27 in hex. The frame
    // itself stays 2 x 2.
    gif[6] = 10000 & 0xff;
    gif[7] = 10000 >> 8;
    gif[8] = 10000 & 0xff;
    gif[9] = 10000 >> 8;
    return gif;
}

TEST(HostileInput, HugeDeclaredSizesFailBeforeAllocating) {
    if (kSanitized) GTEST_SKIP() << "address-space limit does not fit the sanitizer's shadow memory";
    struct Case {
        ByteVec bytes;
        Dimensions dims;
        const char* text;
    };
    const Case cases[] = {
        {huge_png(), {30000, 30000}, "The image exceeds the decoder memory limit of 536870912 bytes"},
        {huge_jpeg(), {60000, 60000}, "The image exceeds the decoder memory limit of 536870912 bytes"},
        {huge_gif(), {10000, 10000}, "GIF frame exceeds the decoder memory limit of 50000000 bytes"},
    };
    for (const auto& c : cases) {
        // Measuring runs in the parent without a memory cap and must still report the declared
        // size.
        EXPECT_EQ(*image_dimensions(c.bytes), c.dims);
        // With 1 GiB of address space, a full RGBA buffer for the PNG, 30000 x 30000 x 4 = 3.6
        // billion bytes, could not be allocated.
        const auto out = testing::in_limited_child(std::uint64_t{1} << 30, [&] {
            auto img = decode_image_bytes(c.bytes);
            return img.ok() ? std::string("decoded") : img.error();
        });
        ASSERT_TRUE(out.has_value()) << c.text << ": child crashed";
        EXPECT_EQ(*out, c.text);
    }
}

std::vector<std::pair<std::string, ByteVec>> valid_fixtures() {
    std::vector<std::pair<std::string, ByteVec>> out;
    // The factors keep samples within a byte: at most 16 * 15 = 240 across and 8 * 28 = 224 down.
    const auto rgba = testing::make_image(17, 9, Layout::RGBA8, [](auto x, auto y) { return V{x * 15, y * 28, 90, 200}; });
    const auto rgb = testing::make_image(17, 9, Layout::RGB8, [](auto x, auto y) { return V{x * 15, y * 28, 90}; });
    out.emplace_back("png", testing::make_png(rgba, {{"eXIf", testing::exif_tiff(6)}}));
    // JPEG wants this six-byte prefix before the TIFF data in APP1, while the PNG eXIf chunk above
    // takes the TIFF data bare.
    ByteVec app1 = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec tiff = testing::exif_tiff(3);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    out.emplace_back("jpeg", testing::make_jpeg(rgb, app1));
    testing::GifFrame f;
    f.width = 17;
    f.height = 9;
    f.interlace = true;
    for (int i = 0; i < 17 * 9; ++i) f.indices.push_back(std::uint8_t(i % 4));
    out.emplace_back("gif", testing::make_gif(17, 9, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, {f, f}, 0));
    testing::TempDir dir;
    testing::write_file(dir.path("s.png"), testing::make_png(rgba));
    const std::pair<const char*, const char*> tools[] = {
        {"w.webp", "cwebp -quiet s.png -o w.webp"},
        {"a.webp", "img2webp -loop 0 s.png s.png -o a.webp"},
        {"t.tiff", "/usr/bin/convert s.png -compress lzw t.tiff"},
        {"b.bmp", "/usr/bin/convert s.png BMP3:b.bmp"},
        {"r.bmp", "/usr/bin/convert s.png -colors 8 -type Palette -compress RLE BMP3:r.bmp"},
        {"i.ico", "/usr/bin/convert s.png -define icon:auto-resize=32,16 i.ico"},
        {"p.ppm", "/usr/bin/convert s.png p.ppm"},
        {"p.pam", "/usr/bin/convert s.png p.pam"},
        {"a.avif", "avifenc -s 10 s.png a.avif"},
    };
    for (const auto& [name, cmd] : tools) {
        // A failed tool does not stop the loop. Its missing output reads as an empty file, which
        // the size assertion in the truncation test then catches by name.
        EXPECT_TRUE(testing::run("cd " + dir.path("") + " && " + cmd)) << cmd;
        out.emplace_back(name, testing::read_file(dir.path(name)));
    }
    return out;
}

TEST(HostileInput, TruncatedFilesGiveAnErrorOrAnImage) {
    for (const auto& [name, bytes] : valid_fixtures()) {
        ASSERT_GT(bytes.size(), 16u) << name;
        auto whole = decode_image_bytes(bytes);
        ASSERT_TRUE(whole.ok()) << name << ": " << whole.error();
        for (const std::size_t len : {bytes.size() / 2, bytes.size() / 3, std::size_t{30}, std::size_t{9}}) {
            const ByteVec part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
            auto img = decode_image_bytes(part);
            // Either outcome passes, since a decoder may return the part it could read. An image
            // must still have a buffer that matches its declared size.
            if (img.ok()) {
                EXPECT_GT(img->width, 0u) << name;
                EXPECT_EQ(img->data.size(), img->row_bytes() * img->height) << name;
            } else {
                EXPECT_FALSE(img.error().empty()) << name;
            }
            auto dims = image_dimensions(part);
            if (!dims.ok()) {
                EXPECT_FALSE(dims.error().empty()) << name;
            }
        }
    }
}

TEST(HostileInput, CorruptHeadersAreRefused) {
    ByteVec zero_png = testing::make_png(testing::make_image(2, 2, Layout::L8, [](auto, auto) { return V{1}; }));
    // The CRC is renewed after the width is zeroed, so the zero width is the defect under test;
    // bad_crc covers the checksum.
    put_be32(zero_png, 16, 0);
    put_be32(zero_png, 29, static_cast<std::uint32_t>(crc32(0, zero_png.data() + 12, 17)));
    ByteVec bad_crc = testing::make_png(testing::make_image(2, 2, Layout::L8, [](auto, auto) { return V{1}; }));
    bad_crc[29] ^= 0xff;
    // The explicit length keeps the embedded zero bytes, at which a plain C string would end. The
    // header announces one icon, and its 16-byte directory entry is all FF, so its data offset
    // lies far past the end.
    const std::string ico_text = std::string("\0\0\1\0\1\0", 6) + std::string(16, '\xff');
    const ByteVec bad_ico(ico_text.begin(), ico_text.end());
    // The 14-byte file header is followed by a header size of 0x28 = 40, then 7F bytes that give
    // an absurd width and height.
    const std::string bmp_text = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(40, '\x7f');
    const ByteVec bad_bmp(bmp_text.begin(), bmp_text.end());
    for (const auto& b : {zero_png, bad_crc, bad_ico, bad_bmp}) {
        auto img = decode_image_bytes(b);
        EXPECT_FALSE(img.ok());
        if (!img.ok()) {
            EXPECT_FALSE(img.error().empty());
        }
    }
    EXPECT_FALSE(image_dimensions(zero_png).ok());
}

}  // namespace
}  // namespace quorvex::engine
