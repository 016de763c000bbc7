/*
 * Checks animated WebP handling from chunk recognition, timing and quality rules up to whole
 * conversions routed by compress_image. Inputs are RIFF bytes assembled by hand, solid frames
 * built in memory, or fixtures that command-line tools produce once and every test then shares.
 * Results are decoded again or described by webpmux and gifsicle, whose printed text is searched,
 * so the expected strings depend on those tools' wording. Shared fixtures must be copied before
 * they are altered, and the animation frame cap outlives the call that sets it, so a test that
 * lowers it has to put it back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "animation_support.h"
#include "engine/animation/webp_anim.h"
#include "engine/compress/compress.h"

namespace quorvex::engine {
namespace {

using anim_test::count_of;
using anim_test::settings;
using anim_test::tool_output;
using anim_test::webpmux_durations;
using testing::ByteVec;

// The shared fixtures and a scratch directory for the tools' inputs.
struct Fixtures {
    // Outputs of one test go here while the cached inputs live in the run-wide fixture directory,
    // so reusing a name such as o.gif cannot overwrite an input.
    testing::TempDir dir;
    std::string path(const std::string& n) const { return dir.path(n); }
    const ByteVec& gif(const std::string& loop = "0") { return anim_test::a_gif(loop); }
    const ByteVec& webp(const std::string& loop = "0") { return anim_test::a3_webp(loop); }
};

PixelImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    PixelImage img{w, h, Layout::RGBA8, std::vector<std::uint8_t>(std::size_t(w) * h * 4, v)};
    // The fill put v into alpha too; without this step solid(8, 8, 0) would be fully transparent
    // instead of opaque black.
    for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
    return img;
}

// Each chunk is a four-character name, a little-endian length and the payload. Exactly four bytes
// of the name are copied, so "VP8 " needs its trailing space.
ByteVec riff(std::initializer_list<std::pair<const char*, ByteVec>> chunks) {
    ByteVec out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};  // the RIFF size is not read
    for (const auto& [name, payload] : chunks) {
        out.insert(out.end(), name, name + 4);
        const auto n = static_cast<std::uint32_t>(payload.size());
        out.insert(out.end(), {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)});
        out.insert(out.end(), payload.begin(), payload.end());
        // Chunks start at even offsets and the pad byte is not counted in the length. The 3-byte
        // ICCP payload below gets one, which the reader must step over to find the ANMF chunk
        // after it.
        if (n & 1) out.push_back(0);
    }
    return out;
}

TEST(AnimatedWebp, Recognition) {
    ByteVec flagged(10, 0), clear(10, 0);
    // Bit 1 of the first VP8X payload byte is the animation flag.
    flagged[0] = 2;
    ByteVec past = riff({{"VP8 ", ByteVec(9, 0)}, {"ANMF", {}}});
    // Offset 16 is the low length byte: 12 header bytes and the 4 of the name come before it.
    // Raising 9 to 200 makes the chunk swallow the ANMF after it, which must then not be found.
    past[16] = 200;  // the first chunk claims more bytes than follow
    ByteVec twenty = riff({{"VP8X", flagged}});
    // Cuts right behind the first chunk's header, 12 + 8 bytes, so the flag byte itself is gone.
    twenty.resize(20);
    struct Case {
        const char* name;
        ByteVec bytes;
        bool animated;
    } cases[] = {
        {"VP8X animation flag", riff({{"VP8X", flagged}}), true},
        {"flag clear, ANMF further on", riff({{"VP8X", clear}, {"ICCP", ByteVec(3, 7)}, {"ANMF", ByteVec(16, 0)}}), true},
        {"ANIM chunk", riff({{"VP8X", clear}, {"ANIM", ByteVec(6, 0)}}), true},
        {"still image", riff({{"VP8X", clear}, {"VP8 ", ByteVec(30, 0)}}), false},
        {"chunk past the end", past, false},
        {"20 bytes only", twenty, false},
        {"not RIFF", ByteVec(64, 2), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_animated_webp(c.bytes), c.animated) << c.name;
    EXPECT_TRUE(is_animated_webp(anim_test::a3_webp()));
}

TEST(AnimatedWebp, TimestampsAndClosingCopy) {
    // GIF frames of 100 ms each: 0, 100, 200 and a copy at 225.
    EXPECT_EQ(closing_timestamp(3, 200, 300), 225);
    // Decoded ends 100, 100, 250: 0, 100, 110, length 250, copy at 187.
    const auto t = webp_timestamps({100, 100, 250});
    // A frame starts where the one before it ended. The second frame has no length, so the third
    // would also start at 100 and is moved on by 10 ms to keep the starts rising.
    EXPECT_EQ(t, (std::vector<std::int32_t>{0, 100, 110, 250}));
    // With n frames the copy sits at n / (n + 1) of the length, rounded down: 250 * 3 / 4 = 187.5
    // gives 187, as 300 * 3 / 4 gives 225 above.
    EXPECT_EQ(closing_timestamp(3, t[2], t[3]), 187);
    // Saturation at the top of the range.
    EXPECT_EQ(webp_timestamps({2147483647, 5}).back(), 2147483647);
    // The arguments act as numerator and denominator of a delay in milliseconds. Anything under 10
    // is raised to 10, as 0 and 7 / 2 are, and a denominator of 0 counts as 1.
    EXPECT_EQ(gif_frame_duration_ms(0, 1), 10);
    EXPECT_EQ(gif_frame_duration_ms(1000, 1), 1000);
    EXPECT_EQ(gif_frame_duration_ms(7, 2), 10);
    EXPECT_EQ(gif_frame_duration_ms(300, 0), 300);
}

TEST(AnimatedWebp, GifQualityForMode) {
    struct Case {
        const char* mode;
        // Values outside a mode's band land on its edge: balanced turns 0 into 78 and 95 into 88,
        // small cuts 90 to 58, and 0 becomes 1. Lossless ignores the 3 it is given.
        std::uint8_t q, want;
    } cases[] = {{"balanced", 0, 78}, {"balanced", 95, 88}, {"small", 90, 58}, {"small", 0, 1}, {"manual", 0, 1},
                 {"manual", 100, 100}, {"auto", 255, 100}, {"lossless", 3, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(gif_quality_for_mode(settings(c.mode, c.q, "keep")), c.want) << c.mode << " " << int(c.q);
}

TEST(AnimatedWebp, GifToWebpThroughTheRouting) {
    Fixtures fx;
    for (const std::string loop : {"0", "3"}) {
        auto out = compress_image(fx.gif(loop), "gif", settings("manual", 80, "image/webp"));
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->ext, "webp");
        const std::string info = tool_output(fx.dir, "o.webp", out->bytes, "webpmux -info {file}");
        EXPECT_NE(info.find("Number of frames: 3"), std::string::npos) << info;
        // Zero means endless in WebP, and it is expected for the source made with loop 3 as well:
        // this route does not carry the GIF's count over.
        EXPECT_NE(info.find("Loop Count : 0"), std::string::npos) << info;
        EXPECT_NE(info.find("Background color : 0x00000000"), std::string::npos) << info;
        // The closing copy must not appear as a fourth row, nor shorten the last frame.
        EXPECT_EQ(webpmux_durations(info), (std::vector<int>{100, 100, 100})) << info;
    }
}

TEST(AnimatedWebp, WebpToGifThroughTheRouting) {
    Fixtures fx;
    const ByteVec& a3 = fx.webp();
    struct Case {
        std::uint8_t quality;
        const char* table;
    } cases[] = {{30, "global color table [32]"}, {70, "global color table [256]"}};
    // The table size follows the quality, not the picture: the fixture has just three colours, yet
    // 70 yields a full 256-entry table.
    for (const Case& c : cases) {
        auto out = compress_image(a3, "webp", settings("manual", c.quality, "image/gif"));
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->ext, "gif");
        const std::string info = tool_output(fx.dir, "o.gif", out->bytes, "gifsicle --info {file}");
        EXPECT_NE(info.find("3 images"), std::string::npos) << info;
        EXPECT_NE(info.find(c.table), std::string::npos) << info;
        EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
        EXPECT_EQ(count_of(info, "delay 0.10s"), 3u) << info;
        EXPECT_NE(info.find("disposal background"), std::string::npos) << info;
    }
    // The WebP counts plays, the GIF repeats after the first.
    auto once = compress_image(fx.webp("1"), "webp", settings("manual", 30, "image/gif"));
    ASSERT_TRUE(once.ok()) << once.error();
    // A GIF loop count of 0 means forever, so a single play can only be written by leaving the
    // loop extension out. The listing also prints the file's name, which must therefore not
    // contain the word searched for.
    EXPECT_EQ(tool_output(fx.dir, "1.gif", once->bytes, "gifsicle --info {file}").find("loop"), std::string::npos);
    auto three = compress_image(fx.webp("3"), "webp", settings("manual", 30, "image/gif"));
    ASSERT_TRUE(three.ok()) << three.error();
    EXPECT_NE(tool_output(fx.dir, "3.gif", three->bytes, "gifsicle --info {file}").find("loop count 2"),
              std::string::npos);
    // Resizing applies to the GIF canvas.
    WatcherSettings half = settings("manual", 70, "image/gif");
    half.scale = 50;
    auto small = compress_image(a3, "webp", half);
    ASSERT_TRUE(small.ok()) << small.error();
    const auto info = anim_test::read_gif(small->bytes);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
}

TEST(AnimatedWebp, DecodeAndRefusals) {
    Fixtures fx;
    const ByteVec& a3 = fx.webp();
    auto anim = decode_animated_webp(a3);
    ASSERT_TRUE(anim.ok()) << anim.error();
    ASSERT_EQ(anim->frames.size(), 3u);
    EXPECT_EQ(anim->frames[0].image.width, 64u);
    // The end is a time on the whole animation's clock, not a duration: three frames of 100 ms
    // finish at 300.
    EXPECT_EQ(anim->frames[2].end, 300);
    EXPECT_EQ(testing::rgba_at(anim->frames[1].image, 3, 3), (std::vector<int>{0, 255, 0, 255}));

    // Frame cap: refused from the header, before any frame is decoded. Three frames are
    // held besides the decoder's own canvas and previous canvas and the lossless decoding
    // buffer of its largest (full-canvas) frame.
    set_animation_frame_cap(6u * 64 * 48 * 4);
    // The cap is inclusive: six buffers of 64 * 48 * 4 = 12288 bytes make 73728, which passes,
    // while a cap one byte lower refuses.
    const bool at_cap = decode_animated_webp(a3).ok();
    set_animation_frame_cap(6u * 64 * 48 * 4 - 1);
    auto capped = decode_animated_webp(a3);
    auto capped_route = compress_image(a3, "webp", settings("manual", 80, "image/gif"));
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run under the tiny cap.
    set_animation_frame_cap(kAnimationFrameCap);
    EXPECT_TRUE(at_cap);
    ASSERT_FALSE(capped.ok());
    // The text is fixed and names 2048 MB whatever cap is in force.
    EXPECT_EQ(capped.error(), "动画解码后的帧数据超过 2048 MB");
    EXPECT_EQ(capped_route.error(), "动画解码后的帧数据超过 2048 MB");

    // webpmux writes a single frame as a still image, so the one-frame animation is built here.
    const std::string rw = fx.path("r.webp");
    // The file r.png exists only once a3_webp has run, which the fx.webp() call at the top of this
    // test ensures.
    ASSERT_TRUE(testing::run("cwebp -quiet " + anim_test::fixture_dir().path("r.png") + " -o " + rw));
    const ByteVec single = anim_test::single_frame_animation(testing::read_file(rw), 64, 48);
    // Recognition goes by the chunks and not by the number of frames, so it is the decoder that
    // refuses this file.
    ASSERT_TRUE(is_animated_webp(single));
    EXPECT_EQ(decode_animated_webp(single).error(), "WebP 不包含多个动画帧");
    EXPECT_EQ(compress_image(single, "webp", settings("manual", 80, "keep")).error(), "WebP 不包含多个动画帧");

    // A copy, since a3 refers to the cached fixture.
    ByteVec broken = a3;
    broken.resize(broken.size() / 2);
    auto bad = decode_animated_webp(broken);
    ASSERT_FALSE(bad.ok());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the decoder's own detail open.
    EXPECT_EQ(bad.error().rfind("动态 WebP 解码失败：", 0), 0u) << bad.error();
    EXPECT_EQ(decode_animated_webp(ByteVec(40, 0)).error(), "动态 WebP 解码失败：invalid animated WebP data");

    struct Refusal {
        WatcherSettings s;
        const char* text;
    };
    WatcherSettings target = settings("manual", 80, "image/png");
    target.targetSizeKb = 100;
    // The same PNG request is refused with different texts: plain manual mode gets the WebP one,
    // while a target size or auto mode gets the general one.
    for (const Refusal& c : {Refusal{settings("manual", 80, "image/png"), "动态 WebP 只能保持 WebP 格式，不能转换为静态图片格式"},
                             Refusal{target, "动态图片只能输出 GIF 或动态 WebP"},
                             Refusal{settings("auto", 80, "image/png"), "动态图片只能输出 GIF 或动态 WebP"}}) {
        auto out = compress_image(a3, "webp", c.s);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), c.text);
    }
}

TEST(AnimatedWebp, StillRouteOfAnimatedWebp) {
    Fixtures fx;
    const ByteVec& a3 = fx.webp();
    // Lossless keep at the same size answers the input.
    auto same = compress_image(a3, "webp", settings("lossless", 80, "keep"));
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->bytes, a3);
    // Resized: re-encoded at the new size, whatever its length.
    WatcherSettings half = settings("manual", 60, "image/webp");
    half.scale = 50;
    auto resized = compress_image(a3, "webp", half);
    ASSERT_TRUE(resized.ok()) << resized.error();
    EXPECT_EQ(resized->ext, "webp");
    auto anim = decode_animated_webp(resized->bytes);
    ASSERT_TRUE(anim.ok()) << anim.error();
    EXPECT_EQ(anim->frames[0].image.width, 32u);
    EXPECT_EQ(anim->frames.size(), 3u);
    // Resizing leaves the timing alone.
    EXPECT_EQ(anim->frames.back().end, 300);
    // Same size with preventLarger: tiny solid frames hardly shrink, the input stays.
    auto kept = compress_image(a3, "webp", settings("manual", 60, "keep"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->bytes, a3);
    auto forced = compress_image(a3, "webp", settings("manual", 60, "keep", false));
    ASSERT_TRUE(forced.ok()) << forced.error();
    // With preventLarger off the new encoding is returned even if it is no shorter than the input.
    EXPECT_NE(forced->bytes, a3);
}

TEST(AnimatedWebp, EncodeFramesAndHook) {
    // The numbers are the moments at which frames begin, unlike the ends a decoded animation
    // holds. The third picture repeats the second, as a closing copy does, and so gives the second
    // its length.
    std::vector<AnimationFrame> frames{{solid(8, 8, 0), 0}, {solid(8, 8, 200), 40}, {solid(8, 8, 200), 90}};
    auto bytes = encode_webp_frames(frames, 8, 8, 100, 4, 0xff00ff00u);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto anim = decode_animated_webp(*bytes);
    ASSERT_TRUE(anim.ok()) << anim.error();
    EXPECT_EQ(anim->loop_count, 4u);
    EXPECT_EQ(anim->background, 0xff00ff00u);
    EXPECT_EQ(testing::rgba_at(anim->frames[1].image, 1, 1), (std::vector<int>{200, 200, 200, 255}));

    // WebP allows at most 16383 pixels a side, so this is the first width that must fail.
    auto too_wide = encode_webp_frames({{solid(16384, 1, 0), 0}, {solid(16384, 1, 0), 10}}, 16384, 1, 80, 0, 0);
    ASSERT_FALSE(too_wide.ok());
    EXPECT_EQ(too_wide.error().rfind("动态 WebP 编码失败：", 0), 0u) << too_wide.error();

    // The hook sees every frame at the target size.
    WebpAnimation source;
    source.frames = {{solid(20, 10, 50), 100}, {solid(20, 10, 150), 200}};
    int seen = 0;
    auto hooked = encode_animated_webp(source, 10, 5, 90, [&](PixelImage& f) {
        ++seen;
        EXPECT_EQ(f.width, 10u);
        // Paints the top left pixel white; finding it after decoding proves that the hook's
        // changes reach the encoder.
        f.data[0] = f.data[1] = f.data[2] = 255;
    });
    ASSERT_TRUE(hooked.ok()) << hooked.error();
    EXPECT_EQ(seen, 2);
    auto back = decode_animated_webp(*hooked);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->frames[0].image.width, 10u);
    // Quality 90 is lossy and the neighbours are dark, so the pixel is only required to stay far
    // above their 50.
    EXPECT_GT(testing::rgba_at(back->frames[0].image, 0, 0)[0], 200);
    // Ends 100 and 200: frames at 0 and 100, a closing copy at 133; libwebp folds the copy
    // into the last frame, which ends close to 200.
    EXPECT_NEAR(back->frames.back().end, 200, 2);
}

TEST(AnimatedWebp, ConversionErrors) {
    EXPECT_FALSE(gif_to_animated_webp(ByteVec{'n', 'o'}, 4, 4, 80).ok());
    Fixtures fx;
    WatcherSettings huge = settings("manual", 80, "image/gif");
    huge.resize = true;
    huge.resizeMode = "exact";
    // GIF stores its dimensions in 16 bits, so 65536 is the first width that does not fit.
    huge.maxWidth = 65536;
    huge.maxHeight = 10;
    EXPECT_EQ(compress_image(fx.webp(), "webp", huge).error(), "GIF 尺寸不能超过 65535 像素");
}

}  // namespace
}  // namespace quorvex::engine
