/*
 * Encodes images to JPEG in memory and checks the result from two sides. read_jpeg has libjpeg
 * parse and decode the file, which gives the header fields, sampling factors, quantisation tables
 * and RGB pixels. segment_markers walks the raw bytes instead, because the order of the segments
 * is lost once a decoder has read them. The tests combine these with direct comparison of the
 * encoded bytes and with the encoder's error text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include "encode_support.h"
#include "engine/codec/encode.h"

namespace quorvex::engine {
namespace {

using testing::noise;

struct JpegInfo {
    int jfif_major = 0, jfif_minor = 0, density_unit = -1, xd = 0, yd = 0;
    std::vector<int> samp;  // h, v per component
    std::vector<std::vector<int>> tables;  // natural order
    PixelImage pixels;
};

// The standard error manager ends the process on a fatal error, so a file that libjpeg can't parse
// stops the whole test program rather than failing one test.
JpegInfo read_jpeg(const std::vector<std::uint8_t>& f) {
    JpegInfo info;
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, f.data(), f.size());
    jpeg_read_header(&c, TRUE);
    info.jfif_major = c.JFIF_major_version;
    info.jfif_minor = c.JFIF_minor_version;
    info.density_unit = c.density_unit;
    info.xd = c.X_density;
    info.yd = c.Y_density;
    for (int i = 0; i < c.num_components; ++i) {
        info.samp.push_back(c.comp_info[i].h_samp_factor);
        info.samp.push_back(c.comp_info[i].v_samp_factor);
    }
    for (int t = 0; t < 2; ++t) {
        std::vector<int> v;
        // An undefined table slot leaves an empty vector, so the index still matches the slot
        // number. Everything is copied here because the tables belong to the decompressor and go
        // away with it.
        if (c.quant_tbl_ptrs[t])
            for (int i = 0; i < 64; ++i) v.push_back(c.quant_tbl_ptrs[t]->quantval[i]);
        info.tables.push_back(v);
    }
    // The output colour space must be set after the header is read, which chooses a default, and
    // before decompression starts.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    info.pixels = PixelImage{c.output_width, c.output_height, Layout::RGB8,
                             std::vector<std::uint8_t>(std::size_t(c.output_width) * c.output_height * 3)};
    // libjpeg advances output_scanline itself, so the row pointer is worked out afresh on each
    // pass.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = info.pixels.data.data() + std::size_t(c.output_scanline) * c.output_width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return info;
}

std::vector<int> segment_markers(const std::vector<std::uint8_t>& f) {
    // The start marker has no length field, so it is taken directly. Later lengths count their own
    // two bytes but not the marker, hence the extra 2: a length of 16 advances by 18. The walk
    // ends at 0xDA, after which compressed data follows.
    std::vector<int> m = {f[1]};
    for (std::size_t i = 2; i + 4 <= f.size();) {
        EXPECT_EQ(f[i], 0xFF);
        m.push_back(f[i + 1]);
        if (f[i + 1] == 0xDA) break;
        i += 2 + ((f[i + 2] << 8) | f[i + 3]);
    }
    return m;
}

TEST(JpegEncode, HeaderTablesSamplingAndSegmentOrderAtQuality50) {
    auto r = encode_image(noise(256, 256), "jpg", 50);
    ASSERT_TRUE(r.ok()) << r.error();
    const JpegInfo info = read_jpeg(*r);
    EXPECT_EQ(info.jfif_major, 1);
    EXPECT_EQ(info.jfif_minor, 2);
    EXPECT_EQ(info.density_unit, 0);
    EXPECT_EQ(info.xd, 1);
    EXPECT_EQ(info.yd, 1);
    EXPECT_EQ(info.samp, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    // At quality 50 libjpeg's scaling is 100 percent, so the standard tables appear unchanged.
    EXPECT_EQ(std::vector<int>(info.tables[0].begin(), info.tables[0].begin() + 8),
              (std::vector<int>{16, 11, 10, 16, 24, 40, 51, 61}));
    EXPECT_EQ(std::vector<int>(info.tables[1].begin(), info.tables[1].begin() + 4),
              (std::vector<int>{17, 18, 24, 47}));
    EXPECT_EQ(segment_markers(*r),
              (std::vector<int>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(r->back(), 0xD9);
    EXPECT_EQ((*r)[r->size() - 2], 0xFF);
}

TEST(JpegEncode, QualityClampsAtBothEnds) {
    const PixelImage img = noise(64, 48);
    auto q0 = encode_image(img, "jpeg", 0), q1 = encode_image(img, "jpeg", 1);
    auto q100 = encode_image(img, "jfif", 100), q101 = encode_image(img, "jpg", 101),
         q255 = encode_image(img, "jpg", 255);
    ASSERT_TRUE(q0.ok() && q1.ok() && q100.ok() && q101.ok() && q255.ok());
    // The calls also mix the names jpeg, jfif and jpg, so equal bytes show that the name makes no
    // difference either.
    EXPECT_EQ(*q0, *q1);
    EXPECT_EQ(*q100, *q101);
    EXPECT_EQ(*q100, *q255);
    const JpegInfo info = read_jpeg(*q100);
    for (const auto& t : info.tables)
        for (int v : t) EXPECT_EQ(v, 1);
}

TEST(JpegEncode, AlphaIsDroppedNotBlended) {
    PixelImage img{16, 16, Layout::RGBA8, {}};
    // Fully transparent pixels tell the two apart: blending would replace the colour with the
    // background. The tolerance of 3 allows for lossy coding.
    for (int i = 0; i < 256; ++i) img.data.insert(img.data.end(), {10, 20, 30, 0});
    auto r = encode_image(img, "jpg", 95);
    ASSERT_TRUE(r.ok());
    const JpegInfo info = read_jpeg(*r);
    ASSERT_EQ(info.pixels.width, 16u);
    for (std::size_t i = 0; i < info.pixels.data.size(); i += 3) {
        EXPECT_NEAR(info.pixels.data[i], 10, 3);
        EXPECT_NEAR(info.pixels.data[i + 1], 20, 3);
        EXPECT_NEAR(info.pixels.data[i + 2], 30, 3);
    }
}

TEST(JpegEncode, SideAboveLibraryLimitFailsWithItsText) {
    PixelImage img{65501, 1, Layout::L8, std::vector<std::uint8_t>(65501, 128)};
    auto r = encode_image(img, "jpg", 80);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Maximum supported image dimension is 65500 pixels");
    // Width and buffer shrink together so that the image stays consistent, now exactly at the
    // limit.
    img.width = 65500;
    img.data.resize(65500);
    EXPECT_TRUE(encode_image(img, "jpg", 80).ok());
}

}  // namespace
}  // namespace quorvex::engine
