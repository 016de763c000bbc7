/*
 * Encodes small generated images through encode_image, chosen by extension, and checks the bytes
 * with decoders outside the engine: libpng, libavif, giflib, the QOI library and Pillow. Header
 * fields are also read directly at their fixed offsets, so a decoder that tolerates a wrong header
 * cannot hide it. Lossless outputs are compared pixel by pixel with the source, while AVIF is
 * compared only by size, chroma format and presence of alpha. Most pixel tests share sample_rgba,
 * whose colour count is low enough for a GIF palette. Refused layouts and extensions are checked
 * by their exact error text.
 */
#include <avif/avif.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "encode_support.h"
#include "engine/codec/decode.h"
#include "engine/codec/encode.h"

#include <qoi.h>

namespace quorvex::engine {
namespace {

namespace fs = std::filesystem;

// 256 x 256 RGBA with a few hundred colours and some transparency.
PixelImage sample_rgba() {
    // Masking with 0xF0 leaves 16 reds and 16 greens, blue being constant. The fully transparent
    // columns hold the only pixels with red 0, so 15 x 16 = 240 visible colours remain; with one
    // transparent entry that fits a 256-entry GIF palette, which the exact GIF comparison relies
    // on.
    PixelImage img{256, 256, Layout::RGBA8, {}};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Columns 0..15 are transparent, 16..31 half transparent and the rest opaque, so
            // writers with and without partial alpha both get exercised.
            const std::uint8_t a = (x < 16) ? 0 : (x < 32 ? 128 : 255);
            img.data.insert(img.data.end(), {std::uint8_t(x & 0xF0), std::uint8_t(y & 0xF0), 77, a});
        }
    return img;
}

std::string text(const std::vector<std::uint8_t>& f, std::size_t n) { return std::string(f.begin(), f.begin() + n); }

// Low byte first: the bytes 0x00 0x01 read as 256.
std::uint16_t le16(const std::vector<std::uint8_t>& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }
std::uint32_t le32(const std::vector<std::uint8_t>& f, std::size_t at) {
    return le16(f, at) | (std::uint32_t(le16(f, at + 2)) << 16);
}

// The longer side is brought down to 256 and the other follows in proportion, rounded: 500 * 256 /
// 1000 = 128, and 10 * 256 / 300 = 8.53 becomes 9. Images already within 256 keep their size, so
// 40 x 20 is not enlarged.
TEST(IconWriter, ShrinksOnlyWhenASideExceeds256) {
    const struct {
        std::uint32_t w, h, ew, eh;
    } cases[] = {{1000, 500, 256, 128}, {10, 300, 9, 256}, {256, 256, 256, 256}, {40, 20, 40, 20}};
    for (const auto& c : cases) {
        auto r = encode_image(testing::plasma(c.w, c.h), "ico", 80);
        ASSERT_TRUE(r.ok()) << r.error();
        const auto& f = *r;
        // The 6-byte ICO header has the type at offset 2, where 1 means icon, and the number of
        // images at offset 4.
        EXPECT_EQ(le16(f, 2), 1);
        EXPECT_EQ(le16(f, 4), 1);
        // The directory entry has one byte per side, which cannot hold 256; the format writes 0
        // for it.
        EXPECT_EQ(f[6], c.ew == 256 ? 0 : c.ew);
        EXPECT_EQ(f[7], c.eh == 256 ? 0 : c.eh);
        // The entry, which begins at offset 6, ends with the image's byte count and file offset.
        // Their sum must equal the file length, so the PNG runs to the very end with nothing after
        // it.
        const std::uint32_t size = le32(f, 14), off = le32(f, 18);
        ASSERT_EQ(off + size, f.size());
        const std::vector<std::uint8_t> png(f.begin() + off, f.end());
        const PixelImage back = testing::decode_png(png);
        EXPECT_EQ(back.width, c.ew);
        EXPECT_EQ(back.height, c.eh);
        // IHDR is the first chunk; its data is width (4 bytes), height (4), bit depth (1) and then
        // the colour type at index 9, where 6 is truecolour with alpha.
        EXPECT_EQ(testing::png_chunks(png)[0].data[9], 6) << "truecolour RGBA entry";
    }
}

TEST(IconWriter, BoxShrinkAveragesCoveredPixels) {
    // 512 x 2 columns alternating black/white -> 256 x 1 of mid grey.
    PixelImage img{512, 2, Layout::RGBA8, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 512; ++x) {
            const std::uint8_t v = (x % 2) ? 255 : 0;
            img.data.insert(img.data.end(), {v, v, v, 255});
        }
    auto r = encode_image(img, "ico", 100);
    ASSERT_TRUE(r.ok());
    // The PNG starts at 22: a 6-byte header plus one 16-byte directory entry.
    const PixelImage back = testing::decode_png(std::vector<std::uint8_t>(r->begin() + 22, r->end()));
    ASSERT_EQ(back.width, 256u);
    ASSERT_EQ(back.height, 1u);
    // Each output pixel covers a 2 x 2 block with two black and two white pixels, an average of
    // 127.5, so the tolerance of 1 allows either rounding. A shrink that picked a single source
    // pixel would give 0 or 255.
    for (std::size_t i = 0; i < back.data.size(); i += 4) EXPECT_NEAR(back.data[i], 128, 1);
}

TEST(PnmWriters, HeadersAndSamples) {
    // Six grey and alpha pairs with distinct values, so a swapped channel or a shifted row shows
    // in the output.
    PixelImage img{3, 2, Layout::LA8, {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60}};
    auto ppm = encode_image(img, "ppm", 50);
    ASSERT_TRUE(ppm.ok());
    const std::string ph = "P6\n3 2\n255\n";
    EXPECT_EQ(text(*ppm, ph.size()), ph);
    // PPM has no alpha: each grey sample is written three times and the alpha values 10..60 are
    // dropped.
    EXPECT_EQ(std::vector<std::uint8_t>(ppm->begin() + ph.size(), ppm->end()),
              (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
    auto pam = encode_image(img, "pam", 50);
    ASSERT_TRUE(pam.ok());
    const std::string ah = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    EXPECT_EQ(text(*pam, ah.size()), ah);
    // PAM keeps alpha, so 3 x 2 pixels at four samples make 24 bytes, and the fourth sample of the
    // first pixel is its alpha, 10.
    EXPECT_EQ(pam->size(), ah.size() + 24);
    EXPECT_EQ((*pam)[ah.size() + 3], 10);
}

// Higher quality gives a lower quantiser, reaching 0 at 100; 200 gives the same as 100. In these
// rows the 0..63 value is the 0..255 value divided by 4 and rounded down, as 159 gives 39.
TEST(AvifWriter, QuantiserTable) {
    const struct {
        int q, q255, q63;
    } cases[] = {{50, 159, 39}, {75, 128, 32}, {80, 121, 30}, {90, 66, 16}, {100, 0, 0}, {200, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(avif_quantizer255(c.q), c.q255) << c.q;
        EXPECT_EQ(avif_quantizer63(c.q), c.q63) << c.q;
    }
    // Quality 0 must behave like quality 1 at the low end.
    EXPECT_EQ(avif_quantizer255(0), avif_quantizer255(1));
    EXPECT_EQ(avif_quantizer63(0), avif_quantizer63(1));
}

TEST(AvifWriter, DecodesToTheSameSize) {
    auto r = encode_image(sample_rgba(), "avif", 60);
    ASSERT_TRUE(r.ok()) << r.error();
    avifImage* im = avifImageCreateEmpty();
    avifDecoder* dec = avifDecoderCreate();
    // The decoder fills im with its own image, so the decoder and the image are both destroyed
    // afterwards.
    ASSERT_EQ(avifDecoderReadMemory(dec, im, r->data(), r->size()), AVIF_RESULT_OK);
    EXPECT_EQ(im->width, 256u);
    EXPECT_EQ(im->height, 256u);
    // 4:4:4 means chroma is stored at full resolution, and the alpha plane must exist because the
    // sample has transparent pixels.
    EXPECT_EQ(im->yuvFormat, AVIF_PIXEL_FORMAT_YUV444);
    EXPECT_NE(im->alphaPlane, nullptr);
    avifDecoderDestroy(dec);
    avifImageDestroy(im);
    // The same bytes go through the engine's own decoder too. Only sizes are compared, as AVIF at
    // quality 60 is lossy.
    auto back = decode_image_bytes(*r);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, 256u);
    EXPECT_EQ(back->height, 256u);
}

struct GifRead {
    int w = 0, h = 0, frames = 0;
    std::string version;
    bool loop_block = false;
    std::vector<std::uint8_t> rgba;  // first frame, transparent pixels as alpha 0
};

// giflib's read callback. UserData points at a pointer and remaining length, which advance with
// each call; near the end fewer than n bytes are returned, which giflib takes as a read error.
int read_mem(GifFileType* g, GifByteType* buf, int n) {
    auto* src = static_cast<std::pair<const std::uint8_t*, std::size_t>*>(g->UserData);
    const int k = static_cast<int>(std::min<std::size_t>(n, src->second));
    std::memcpy(buf, src->first, k);
    src->first += k;
    src->second -= k;
    return k;
}

GifRead read_gif(const std::vector<std::uint8_t>& f) {
    GifRead out;
    out.version = text(f, 6);
    std::pair<const std::uint8_t*, std::size_t> src{f.data(), f.size()};
    int e = 0;
    GifFileType* g = DGifOpen(&src, read_mem, &e);
    if (!g || DGifSlurp(g) != GIF_OK) return out;
    out.w = g->SWidth;
    out.h = g->SHeight;
    out.frames = g->ImageCount;
    const SavedImage& s = g->SavedImages[0];
    GraphicsControlBlock gcb;
    // The constant is -1, which no raster index in 0..255 equals, so a frame with no transparent
    // index comes out fully opaque.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, 0, &gcb);
    for (int i = 0; i < s.ExtensionBlockCount; ++i)
        if (s.ExtensionBlocks[i].Function == APPLICATION_EXT_FUNC_CODE) out.loop_block = true;
    // A frame's own colour map takes precedence over the global one.
    const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
    // The pixels cover the frame's rectangle rather than the screen, so the result lines up with
    // the source only when the frame fills the screen.
    for (int i = 0; i < s.ImageDesc.Width * s.ImageDesc.Height; ++i) {
        const int idx = s.RasterBits[i];
        const GifColorType c = map->Colors[idx];
        out.rgba.insert(out.rgba.end(), {c.Red, c.Green, c.Blue, std::uint8_t(idx == gcb.TransparentColor ? 0 : 255)});
    }
    DGifCloseFile(g, &e);
    return out;
}

TEST(GifStillWriter, OneFrameGif89aKeepsFewColoursExactly) {
    const PixelImage img = sample_rgba();
    auto r = encode_image(img, "gif", 80);
    ASSERT_TRUE(r.ok()) << r.error();
    const GifRead g = read_gif(*r);
    EXPECT_EQ(g.version, "GIF89a");
    EXPECT_EQ(g.w, 256);
    EXPECT_EQ(g.h, 256);
    EXPECT_EQ(g.frames, 1);
    EXPECT_FALSE(g.loop_block);
    ASSERT_EQ(g.rgba.size(), img.data.size());
    // Under alpha 0 only transparency is compared, because the colour there need not survive.
    // Alpha 128 must come back as opaque with its colour unchanged, since GIF has no partial
    // transparency.
    for (std::size_t i = 0; i < img.data.size(); i += 4) {
        if (img.data[i + 3] == 0) {
            ASSERT_EQ(g.rgba[i + 3], 0) << i;
        } else {
            ASSERT_EQ(g.rgba[i + 3], 255);
            ASSERT_EQ(std::vector<std::uint8_t>(g.rgba.begin() + i, g.rgba.begin() + i + 3),
                      std::vector<std::uint8_t>(img.data.begin() + i, img.data.begin() + i + 3));
        }
    }
}

TEST(OwnLayoutWriters, RoundTripThroughIndependentDecoders) {
    // Pillow reads BMP, TGA, TIFF and GIF; compare against the raw pixels.
    const fs::path dir = fs::temp_directory_path() / ("qv-writers-" + std::to_string(::getpid()));
    // The process id in the directory name keeps test runs in parallel processes apart.
    fs::create_directories(dir);
    const PixelImage rgba = sample_rgba();
    const PixelImage rgb = to_rgb8(rgba);
    PixelImage grey{256, 256, Layout::L8, {}};
    // 7 is odd, so i * 7 modulo 256 takes all 256 grey values once in each row.
    for (int i = 0; i < 256 * 256; ++i) grey.data.push_back(static_cast<std::uint8_t>(i * 7));
    PixelImage l16{256, 256, Layout::L16, {}};
    // Sample i is stored low byte first, giving each 16-bit value from 0 to 65535 once; this is
    // also the byte order of Pillow's I;16 mode.
    for (int i = 0; i < 256 * 256; ++i) l16.data.insert(l16.data.end(), {std::uint8_t(i), std::uint8_t(i >> 8)});
    struct Case {
        std::string name, ext;
        const PixelImage* img;
        std::string mode;
    };
    const Case cases[] = {
        {"rgba", "bmp", &rgba, "RGBA"}, {"rgb", "bmp", &rgb, "RGB"},   {"grey", "bmp", &grey, "L"},
        {"rgba", "tga", &rgba, "RGBA"}, {"rgb", "tga", &rgb, "RGB"},   {"grey", "tga", &grey, "L"},
        {"rgba", "tiff", &rgba, "RGBA"}, {"rgb", "tif", &rgb, "RGB"},  {"grey", "tiff", &grey, "L"},
        {"l16", "tiff", &l16, "I;16"},
    };
    // The loop adds a check for each file to one script, so Python starts only once. A mismatch
    // prints the file and clears ok, and the remaining files are still checked.
    std::string script = "import sys\nfrom PIL import Image\nok=True\n";
    for (const Case& c : cases) {
        auto r = encode_image(*c.img, c.ext, 80);
        ASSERT_TRUE(r.ok()) << c.ext << ": " << r.error();
        const std::string base = (dir / (c.name + "." + c.ext)).string();
        std::ofstream(base, std::ios::binary).write(reinterpret_cast<const char*>(r->data()), r->size());
        std::ofstream(base + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.img->data.data()), c.img->data.size());
        // A wrong mode turns the decoded bytes into an empty string, so it fails the comparison
        // instead of passing through a conversion.
        script += "im=Image.open('" + base + "'); im.load()\n"
                  "want=open('" + base + ".raw','rb').read()\n"
                  "got=im.tobytes() if im.mode=='" + c.mode + "' else b''\n"
                  "if im.size!=(256,256) or got!=want: ok=False; print('" + base + "', im.mode, im.size)\n";
    }
    script += "sys.exit(0 if ok else 1)\n";
    const std::string py = (dir / "check.py").string();
    std::ofstream(py) << script;
    const int rc = std::system(("/usr/bin/python3 " + py).c_str());
    // EXPECT rather than ASSERT lets the directory removal below run after a failure too.
    EXPECT_EQ(rc, 0);
    fs::remove_all(dir);
}

TEST(OwnLayoutWriters, QoiRoundTripAndLayoutErrors) {
    const PixelImage rgba = sample_rgba();
    auto r = encode_image(rgba, "qoi", 80);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(text(*r, 4), "qoif");
    qoi_desc desc{};
    // The last argument asks for four channels per pixel, while desc reports what the header
    // states. The buffer comes from malloc, hence the free below.
    void* px = qoi_decode(r->data(), static_cast<int>(r->size()), &desc, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(desc.width, 256u);
    EXPECT_EQ(desc.channels, 4);
    EXPECT_EQ(std::memcmp(px, rgba.data.data(), rgba.data.size()), 0);
    std::free(px);

    const PixelImage grey{4, 4, Layout::L8, std::vector<std::uint8_t>(16, 9)};
    EXPECT_TRUE(encode_image(grey, "png", 80).ok());
    auto q = encode_image(grey, "qoi", 80);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error(), "QOI writer: unsupported pixel layout L8");
    // RGB16 takes six bytes per pixel, so 4 x 4 pixels need 96. BMP and TGA refuse this layout by
    // name, while TIFF and GIF accept it.
    const PixelImage wide{4, 4, Layout::RGB16, std::vector<std::uint8_t>(96, 9)};
    EXPECT_EQ(encode_image(wide, "bmp", 80).error(), "BMP writer: unsupported pixel layout RGB16");
    EXPECT_EQ(encode_image(wide, "tga", 80).error(), "TGA writer: unsupported pixel layout RGB16");
    EXPECT_TRUE(encode_image(wide, "tiff", 80).ok());
    EXPECT_TRUE(encode_image(wide, "gif", 80).ok());
}

TEST(OwnLayoutWriters, TgaHeaderIsTopLeftUncompressed) {
    auto r = encode_image(sample_rgba(), "tga", 80);
    ASSERT_TRUE(r.ok());
    const auto& f = *r;
    EXPECT_EQ(f[2], 2);
    EXPECT_EQ(le16(f, 12), 256);
    EXPECT_EQ(le16(f, 14), 256);
    EXPECT_EQ(f[16], 32);
    // In the descriptor byte, 0x20 means the first row is the top one and the low bits give 8
    // alpha bits, together 0x28. Type 2 at offset 2 is uncompressed truecolour.
    EXPECT_EQ(f[17], 0x28);
    // 18 header bytes plus the pixels: no image ID, colour map or footer is written.
    EXPECT_EQ(f.size(), 18u + 256 * 256 * 4);
}

// Matching is case-sensitive, so callers must pass lower case: "JPG" and "Png" are refused, and
// the message repeats the extension unchanged.
TEST(EncodeImage, UnknownExtensionsAreRefusedAsGiven) {
    const PixelImage img = testing::plasma(4, 4);
    for (const char* ext : {"JPG", "apng", "heic", "heif", "svg", "", "Png"}) {
        auto r = encode_image(img, ext, 80);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("自动监测暂不支持编码 .") + ext);
    }
}

}  // namespace
}  // namespace quorvex::engine
