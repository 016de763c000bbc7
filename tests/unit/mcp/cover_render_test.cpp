/*
 * Checks the cover tool from its config readers up to whole renders. A config is JSON text turned
 * into a value by cfg, and the readers take single settings out of it with a fallback. The render
 * test sends the same kind of config through render_cover and looks at the alpha of chosen pixels
 * in the RGBA canvas. The path tests work on strings alone. The tests share no state, so their
 * order is free.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/json.h"
#include "mcp/cover_render.h"
#include "mcp/tool_cover.h"

using namespace quorvex;
using namespace quorvex::mcp;

namespace {
// Dereferences the parse result without a check, so the text passed in has to be valid JSON.
json::Value cfg(const char* text) { return *json::read<json::Value>(text); }
}  // namespace

TEST(CoverReaders, U32) {
    // nullopt: a number that is no 32-bit count, refused by the caller rather than read as
    // the default.
    struct Case { const char* json; std::optional<std::uint32_t> want; } cases[] = {
        {R"({"k":1920})", 1920}, {R"({"k":"1920"})", 1920}, {R"({"k":"+7"})", 7},
        {R"({"k":1200.0})", 1200}, {R"({"k":1.92e3})", 1920}, {R"({"k":4294967295.0})", 4294967295u},
        {R"({"k":1200.5})", std::nullopt}, {R"({"k":0.5})", std::nullopt}, {R"({"k":-1})", std::nullopt},
        {R"({"k":-1.0})", std::nullopt}, {R"({"k":4294967296})", std::nullopt}, {R"({"k":1e300})", std::nullopt},
        {R"({"k":"4294967296"})", 5}, {R"({"k":"12a"})", 5}, {R"({"k":""})", 5}, {R"({})", 5},
        {R"({"k":"-3"})", 5}, {R"({"k":"1920.0"})", 5}, {R"({"k":true})", 5}, {R"({"k":null})", 5},
    };
    // No row has 5 as its input, so a 5 shows that the value was passed over for the default. The
    // same number can go either way: 4294967296 is refused as a JSON number, but as a string it
    // gives 5.
    for (const auto& c : cases) EXPECT_EQ(config_u32(cfg(c.json), "k", 5), c.want) << c.json;
}

TEST(CoverReaders, NumberBoolCrop) {
    struct Case { const char* json; double want; } nums[] = {
        {R"({"k":2.5})", 2.5}, {R"({"k":"-1e2"})", -100}, {R"({"k":"nan"})", 9}, {R"({"k":"inf"})", 9},
        {R"({"k":"0x10"})", 9}, {R"({"k":" 1"})", 9}, {R"({"k":null})", 9}, {R"({"k":"3."})", 3},
    };
    // Strings count only when they are plain decimal text. "3." reads as 3, while a leading blank,
    // hex, "nan" and "inf" fall back to 9.
    for (const auto& c : nums) EXPECT_EQ(config_number(cfg(c.json), "k", 9), c.want) << c.json;
    EXPECT_FALSE(config_bool(cfg(R"({"k":false})"), "k"));
    EXPECT_FALSE(config_bool(cfg(R"({"k":"false"})"), "k"));
    // Only the boolean false and the exact string "false" switch a setting off. A missing key, 0,
    // "no" and "False" all read as true.
    for (const char* t : {R"({"k":0})", R"({"k":"no"})", R"({})", R"({"k":"False"})"})
        EXPECT_TRUE(config_bool(cfg(t), "k")) << t;
    EXPECT_EQ(crop_number(cfg(R"({"crop":{"centerX":3}})"), "centerX", 1), 3);
    // Unlike the top-level readers, the crop reader takes no numeric strings, so "3" gives the
    // default.
    EXPECT_EQ(crop_number(cfg(R"({"crop":{"centerX":"3"}})"), "centerX", 1), 1);
    EXPECT_EQ(crop_number(cfg(R"({"crop":[3]})"), "centerX", 1), 1);
}

TEST(CoverReaders, ParseColor) {
    EXPECT_EQ(*parse_color("#5b21b6"), (Rgba{0x5b, 0x21, 0xb6, 255}));
    EXPECT_EQ(*parse_color("#FFFFFF80"), (Rgba{255, 255, 255, 0x80}));
    // Each pair of characters is read as a number that may carry a plus sign, so "+f" is 15.
    EXPECT_EQ(*parse_color("#+f+a+1"), (Rgba{15, 10, 1, 255}));
    // The last text is seven bytes long, as #RRGGBB is, yet gets the format error and not the
    // digit one. Its literal is split because a hex escape would otherwise swallow the "ff" after
    // it.
    for (const char* t : {"#fff", "red", "", "#", "ffffff", "#ffffff0", "#ff\xc3\xa9" "ff"})
        EXPECT_EQ(parse_color(t).error(), "color must be #RRGGBB or #RRGGBBAA") << t;
    for (const char* t : {"#gggggg", "#f+ff00", "#-fff00", "#ffffffzz"})
        EXPECT_EQ(parse_color(t).error(), "invalid hex color") << t;
}

TEST(CoverGeometry, CoverageAndCropOrigin) {
    EXPECT_EQ(rounded_coverage(200, 200, 416, 24, 0), 1);
    EXPECT_EQ(rounded_coverage(0, 0, 416, 24, 0), 0);
    EXPECT_EQ(rounded_coverage(0, 0, 416, 0, 0), 1);
    EXPECT_EQ(rounded_coverage(5, 5, 10, 0, 5), 0);
    // Radius clamped to half the side: a circle.
    EXPECT_EQ(rounded_coverage(30, 30, 416, 208, 0), 0);
    // With radius 208 the circle touches the middle of each side. This pixel's centre is about
    // 207.5 from the circle's centre, so it is inside.
    EXPECT_EQ(rounded_coverage(0, 207, 416, 208, 0), 1);
    const double edge = rounded_coverage(0, 0, 416, 0, 0.5);
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 1);
    // The origin is the centre minus half the crop, held between 0 and source minus crop. Here
    // 1000 - 500 = 500; a centre of 1900 gives 1400, which is cut to 1000.
    EXPECT_EQ(crop_origin(2000, 1000, 1000), 500);
    EXPECT_EQ(crop_origin(2000, 1000, 0), 0);
    EXPECT_EQ(crop_origin(2000, 1000, 1900), 1000);
    EXPECT_EQ(crop_origin(1000, 10000, 500), -4500);  // larger than the source: no clamp
}

TEST(CoverRender, NegativeYAndNoShadow) {
    engine::PixelImage src;
    src.width = 20;
    src.height = 10;
    src.data.assign(20 * 10 * 4, 255);
    auto big = render_cover(src, cfg(R"({"innerSize":5000,"borderRadius":0,"enableShadow":false})"));
    ASSERT_TRUE(big.ok()) << big.error();
    // S = 1200 hangs 200 pixels over top and bottom: every pixel opaque.
    EXPECT_EQ(big->canvas.data[3], 255);
    // The index is (row * 1200 + column) * 4 + 3, the alpha of the bottom right pixel on the 1200
    // by 800 canvas used when the config gives no size.
    EXPECT_EQ(big->canvas.data[(799 * 1200 + 1199) * 4 + 3], 255);
    // A blur below 1 draws no shadow, so the pixel at column 600 of row 700 stays fully
    // transparent.
    auto thin = render_cover(src, cfg(R"({"shadowBlur":0.9})"));
    ASSERT_TRUE(thin.ok());
    EXPECT_EQ(thin->canvas.data[(700 * 1200 + 600) * 4 + 3], 0);
    // A zero edge gets the same message as one that is too large.
    EXPECT_EQ(render_cover(src, cfg(R"({"canvasH":0})")).error(),
              "canvas dimensions exceed 4096 per edge or 16 megapixels");
}

TEST(CoverPaths, CompareAndName) {
    EXPECT_TRUE(same_path("/a/b.png", "//a/./b.png/"));
    EXPECT_TRUE(same_path("/a//b.png", "/a/b.png"));
    // ".." is not folded away: if x were a symbolic link, the two paths could lead to different
    // files.
    EXPECT_FALSE(same_path("/a/x/../b.png", "/a/b.png"));
    EXPECT_FALSE(same_path("/a/b.png", "/a/c.png"));
    EXPECT_EQ(cover_output_path(std::nullopt, "/pics/photo.jpg"), "/pics/photo-cover.png");
    // Only the last extension is replaced, so ".tar" stays in the name.
    EXPECT_EQ(cover_output_path(std::nullopt, "/pics/a.tar.gz"), "/pics/a.tar-cover.png");
    EXPECT_EQ(cover_output_path(std::string("/o/x.png"), "/pics/a.png"), "/o/x.png");
    EXPECT_EQ(numbered_path("/d/c.png", 2), "/d/c-2.png");
    // The dot is written even when the name has no extension.
    EXPECT_EQ(numbered_path("/d/name", 1), "/d/name-1.");
}
