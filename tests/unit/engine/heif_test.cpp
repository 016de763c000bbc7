#include "engine/codec/heif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "engine/image_fixtures.h"
#include "test_folders.h"

using namespace quorvex::engine;
namespace t = quorvex::testing;

namespace {

struct Rgba {
    int r, g, b, a;
};

// HEIC files made on first use in each test process with ImageMagick, heif-enc and the
// box editor.
class HeifFixtures {
public:
    static HeifFixtures& get() {
        static HeifFixtures f;
        return f;
    }
    // Empty when the file could not be made; the caller asserts.
    const std::vector<std::uint8_t>& file(const std::string& name) {
        auto it = files_.find(name);
        if (it != files_.end()) return it->second;
        auto& bytes = files_[name];
        if (make(name)) bytes = t::read_file(dir_.path(name + ".heic"));
        return bytes;
    }

private:
    bool make(const std::string& name) {
        // Quadrants: red top left, blue top right, green bottom left, white bottom right.
        auto quadrants = [](int w, int h) {
            auto n = [](int v) { return std::to_string(v); };
            return "/usr/bin/convert -size " + n(w) + "x" + n(h) + " xc:white -fill red -draw 'rectangle 0,0 " +
                   n(w / 2 - 1) + "," + n(h / 2 - 1) + "' -fill blue -draw 'rectangle " + n(w / 2) + ",0 " +
                   n(w - 1) + "," + n(h / 2 - 1) + "' -fill lime -draw 'rectangle 0," + n(h / 2) + " " +
                   n(w / 2 - 1) + "," + n(h - 1) + "'";
        };
        // Truecolour PNGs: heif-enc garbles the chroma of palette PNGs.
        const std::map<std::string, std::string> sources = {
            {"red", "/usr/bin/convert -size 64x48 xc:red PNG24:red.png"},
            {"red16", "/usr/bin/convert -size 64x48 xc:red PNG48:red16.png"},
            {"half", "/usr/bin/convert -size 64x48 'xc:rgba(255,0,0,0.5)' PNG32:half.png"},
            {"quad", quadrants(64, 48) + " PNG24:quad.png"},
            {"odd", quadrants(34, 18) + " PNG24:odd.png"},
        };
        struct Edit { const char* base; const char* options; };
        const std::map<std::string, Edit> edits = {
            {"rot90", {"quad", "--irot 1"}},
            {"crop", {"quad", "--clap 32 24"}},
            {"crop-rot", {"quad", "--clap 32 24 --irot 1"}},
            {"huge", {"red", "--ispe 12000 9000"}},
            {"wide", {"red", "--ispe 40000 1000"}},
        };
        std::string cmd;
        if (auto e = edits.find(name); e != edits.end()) {
            if (file(e->second.base).empty()) return false;
            cmd = "/usr/bin/python3 " + t::shell_quote(std::string(QUORVEX_SOURCE_DIR) + "/tests/fixtures/heif_boxes.py") + " " +
                  e->second.base + ".heic " + name + ".heic " + e->second.options;
        } else if (auto src = sources.find(name); src != sources.end()) {
            cmd = src->second + " && heif-enc -q 90 " + name + ".png -o " + name + ".heic >/dev/null";
        } else {
            return false;
        }
        return t::run("cd " + t::shell_quote(dir_.dir()) + " && ( " + cmd + " )");
    }

    t::TempDir dir_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

const std::vector<std::uint8_t>& fixture(const std::string& name) {
    const auto& f = HeifFixtures::get().file(name);
    EXPECT_FALSE(f.empty()) << "fixture " << name << " could not be made";
    return f;
}

Rgba pixel(const PixelImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &img.data[(std::size_t{y} * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Near one of the quadrant colours, allowing for lossy coding.
bool near(Rgba p, Rgba want) {
    return std::abs(p.r - want.r) <= 40 && std::abs(p.g - want.g) <= 40 && std::abs(p.b - want.b) <= 40 &&
           p.a == want.a;
}

constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

}  // namespace

TEST(Heif, OpaqueRedPhoto) {
    for (const char* name : {"red", "red16"}) {  // 8-bit and 10-bit coding
        const auto& file = fixture(name);
        EXPECT_TRUE(is_heif(file));
        for (auto measure : {heif_dimensions, image_dimensions}) {
            auto size = measure(file);
            ASSERT_TRUE(size.ok()) << size.error();
            EXPECT_EQ(*size, (Dimensions{64, 48}));
        }
        auto img = decode_heif(file);
        ASSERT_TRUE(img.ok()) << img.error();
        // The raster path knows no HEIF: the same pixels mean the HEIF branch was taken.
        auto decoded = decode_image_bytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->data, img->data);
        ASSERT_EQ(img->width, 64u);
        ASSERT_EQ(img->height, 48u);
        EXPECT_EQ(img->layout, Layout::RGBA8);
        ASSERT_EQ(img->data.size(), 64u * 48 * 4);
        for (std::size_t i = 0; i < img->data.size(); i += 4) {
            ASSERT_GE(img->data[i], 240) << name << " at " << i / 4;
            ASSERT_LE(img->data[i + 1], 15);
            ASSERT_LE(img->data[i + 2], 15);
            ASSERT_EQ(img->data[i + 3], 255);
        }
    }
}

TEST(Heif, AlphaIsKept) {
    auto img = decode_heif(fixture("half"));
    ASSERT_TRUE(img.ok()) << img.error();
    for (std::size_t i = 0; i < img->data.size(); i += 4) {
        ASSERT_GE(img->data[i + 3], 120);
        ASSERT_LE(img->data[i + 3], 136);
        ASSERT_GE(img->data[i], 230);  // straight colour, not darkened by the alpha
    }
}

TEST(Heif, TransformsFromTheContainer) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        Rgba top_left, top_right, bottom_left, bottom_right;
    };
    const Case cases[] = {
        {"quad", 64, 48, kRed, kBlue, kGreen, kWhite},
        // A quarter turn anticlockwise brings the right side to the top.
        {"rot90", 48, 64, kBlue, kWhite, kRed, kGreen},
        // The centred crop keeps a part of every quadrant.
        {"crop", 32, 24, kRed, kBlue, kGreen, kWhite},
        // Crop first, then turn, as the properties are listed.
        {"crop-rot", 24, 32, kBlue, kWhite, kRed, kGreen},
        // Rows of a width whose stride is padded.
        {"odd", 34, 18, kRed, kBlue, kGreen, kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& file = fixture(c.name);
        auto size = heif_dimensions(file);
        ASSERT_TRUE(size.ok()) << size.error();
        EXPECT_EQ(*size, (Dimensions{c.w, c.h}));
        auto img = decode_heif(file);
        ASSERT_TRUE(img.ok()) << img.error();
        ASSERT_EQ(img->width, c.w);
        ASSERT_EQ(img->height, c.h);
        ASSERT_EQ(img->data.size(), std::size_t{c.w} * c.h * 4);
        // Sample each quadrant away from the edges, where coding blurs the colours.
        const std::uint32_t qx = c.w / 4, qy = c.h / 4;
        EXPECT_TRUE(near(pixel(*img, qx, qy), c.top_left));
        EXPECT_TRUE(near(pixel(*img, c.w - 1 - qx, qy), c.top_right));
        EXPECT_TRUE(near(pixel(*img, qx, c.h - 1 - qy), c.bottom_left));
        EXPECT_TRUE(near(pixel(*img, c.w - 1 - qx, c.h - 1 - qy), c.bottom_right));
        // The last pixel of every row: a stride mix-up shifts it into the wrong colour.
        for (std::uint32_t y = 1; y + 1 < c.h; ++y) {
            if (y * 2 + 2 >= c.h && y * 2 <= c.h + 1) continue;  // the boundary row
            const Rgba want = y < c.h / 2 ? c.top_right : c.bottom_right;
            EXPECT_TRUE(near(pixel(*img, c.w - 2, y), want)) << "row " << y;
        }
    }
}

TEST(Heif, PixelLimitOnTheCodedSize) {
    // 12000 x 9000 is 108 million pixels: measured, but refused before decoding.
    const auto& huge = fixture("huge");
    auto size = heif_dimensions(huge);
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(*size, (Dimensions{12000, 9000}));
    auto img = decode_heif(huge);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "无法解码 HEIC／HEIF 照片：image of 12000 x 9000 pixels exceeds the limit of "
                           "100000000 pixels");

    // A side over the library's default of 32768 is fine within the pixel limit.
    auto wide = heif_dimensions(fixture("wide"));
    ASSERT_TRUE(wide.ok()) << wide.error();
    EXPECT_EQ(*wide, (Dimensions{40000, 1000}));
}

TEST(Heif, DamagedFiles) {
    const auto& red = fixture("red");
    ASSERT_GT(red.size(), 300u);
    const std::vector<std::uint8_t> cut(red.begin(), red.begin() + 300);
    const std::vector<std::uint8_t> ftyp_only(red.begin(), red.begin() + 28);
    std::vector<std::uint8_t> no_pixels = red;
    no_pixels.resize(no_pixels.size() - 200);  // the boxes are whole, the coded data is not
    for (const auto* bytes : {&cut, &ftyp_only}) {
        ASSERT_TRUE(is_heif(*bytes));
        for (auto measure : {heif_dimensions, image_dimensions}) {
            auto size = measure(*bytes);
            ASSERT_FALSE(size.ok());
            EXPECT_EQ(size.error().rfind("无法读取 HEIC／HEIF 信息：", 0), 0u) << size.error();
            EXPECT_GT(size.error().size(), std::strlen("无法读取 HEIC／HEIF 信息："));
        }
        for (auto decode : {decode_heif, decode_image_bytes}) {
            auto img = decode(*bytes);
            ASSERT_FALSE(img.ok());
            EXPECT_EQ(img.error().rfind("无法解码 HEIC／HEIF 照片：", 0), 0u) << img.error();
        }
    }
    auto img = decode_heif(no_pixels);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error().rfind("无法解码 HEIC／HEIF 照片：", 0), 0u) << img.error();
}
