/*
 * Tests how an animation is brought under a byte budget: base frames are chosen, a ladder of ever
 * wider frame gaps is walked until a result fits, and the last frame's duration is corrected so
 * that the playing time survives. Helpers are checked with exact numbers, whole runs by reading
 * the output with gifsicle and webpmux. The frame cap is process-wide, so tests that lower it
 * restore kAnimationFrameCap before their first ASSERT, which would leave the test at once on
 * failure.
 */
#include <gtest/gtest.h>

#include <random>

#include "animation_size/fitting.h"
#include "animation_support.h"
#include "engine/animation/webp_anim.h"
#include "engine/compress/animation_routes.h"
#include "engine/compress/compress.h"

namespace quorvex::engine {
namespace {

using anim_test::settings;
using anim_test::tool_output;
using anim_test::webpmux_durations;
using testing::ByteVec;

// 100 frames of 160 x 120 random noise at 20 ms, each with its own 256-colour palette.
const ByteVec& noise_gif() {
    // Built on first use and then shared. The fixed seed gives the same bytes on every run, and
    // noise hardly compresses, so the GIF stays far above the budgets it is used with.
    static const ByteVec gif = [] {
        std::mt19937 rng(11);
        std::vector<testing::GifFrame> frames;
        for (int i = 0; i < 100; ++i) {
            testing::GifFrame f;
            f.width = 160;
            f.height = 120;
            // 2 hundredths of a second for each of 100 frames make 2000 ms, the total that the
            // budget test looks for in its outputs.
            f.delay_cs = 2;
            f.disposal = 1;
            f.local_palette.resize(768);
            for (auto& c : f.local_palette) c = static_cast<std::uint8_t>(rng());
            f.indices.resize(160 * 120);
            for (auto& p : f.indices) p = static_cast<std::uint8_t>(rng());
            frames.push_back(std::move(f));
        }
        // The global palette is left empty because each frame brings its own; the closing 0 means
        // loop forever.
        return testing::make_gif(160, 120, {}, frames, 0);
    }();
    return gif;
}

// Adds up the frame delays in gifsicle's listing, in hundredths of a second: "delay 0.06s" counts
// as 0 x 100 + 6.
int gifsicle_delay_cs(const std::string& info) {
    int sum = 0;
    static const std::regex delay(R"(delay (\d+)\.(\d\d)s)");
    for (std::sregex_iterator it(info.begin(), info.end(), delay), end; it != end; ++it)
        sum += std::stoi((*it)[1]) * 100 + std::stoi((*it)[2]);
    return sum;
}

TEST(AnimationFitting, BaseFramesAndSelection) {
    // The larger cap starts just past 262144; the boundary value itself still gets 640.
    EXPECT_EQ(base_frame_cap(262144), 640u);
    EXPECT_EQ(base_frame_cap(262145), 1024u);
    EXPECT_EQ(capped_size(1280, 720, 640), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
    // The longer side comes down to the cap and the other follows in proportion, rounded: 100 x
    // 1024 / 3000 is 34.1, so 34. A picture already within the cap is not enlarged, as the next
    // case shows.
    EXPECT_EQ(capped_size(100, 3000, 1024), (std::pair<std::uint32_t, std::uint32_t>{34, 1024}));
    EXPECT_EQ(capped_size(160, 120, 640), (std::pair<std::uint32_t, std::uint32_t>{160, 120}));

    std::vector<std::int32_t> starts;
    for (int i = 0; i < 100; ++i) starts.push_back(i * 20);
    std::vector<std::int32_t> base;
    // The starts are 20 ms apart, so with a gap of 50 a frame 40 ms after the last kept one is too
    // soon and one at 60 is taken. Every third of 100 frames leaves 34, the last at 33 x 60 =
    // 1980.
    for (std::size_t i : frames_at_gap(starts, 50)) base.push_back(starts[i]);
    ASSERT_EQ(base.size(), 34u);
    EXPECT_EQ(std::vector<std::int32_t>(base.begin(), base.begin() + 4), (std::vector<std::int32_t>{0, 60, 120, 180}));
    EXPECT_EQ(base.back(), 1980);
    std::vector<std::int32_t> step2;
    // A later rung picks from the base frames, not from all the originals. They are 60 ms apart,
    // too close for its gap of 66, so every second one stays.
    for (std::size_t i : frames_at_gap(base, kFitLadder[1].gap_ms)) step2.push_back(base[i]);
    EXPECT_EQ(std::vector<std::int32_t>(step2.begin(), step2.begin() + 3), (std::vector<std::int32_t>{0, 120, 240}));
    const std::int32_t gaps[] = {50, 66, 83, 100, 125, 166};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kFitLadder[i].gap_ms, gaps[i]);
}

// Each chunk is a four-byte name, a little-endian length and the payload, with a zero byte after
// an odd payload that the length does not count. The overall size field stays zero, so the result
// suits only code that does not depend on it.
ByteVec riff(const std::vector<std::pair<std::string, ByteVec>>& chunks) {
    ByteVec out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (const auto& [name, payload] : chunks) {
        out.insert(out.end(), name.begin(), name.end());
        const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
        out.insert(out.end(), {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)});
        out.insert(out.end(), payload.begin(), payload.end());
        if (n & 1) out.push_back(0);
    }
    return out;
}

// The payload is a frame header alone, without image data. The duration takes bytes 12 to 14, low
// byte first, so 16777215 is the largest it can hold.
ByteVec anmf(std::uint32_t duration) {
    ByteVec p(16, 0);
    p[12] = std::uint8_t(duration);
    p[13] = std::uint8_t(duration >> 8);
    p[14] = std::uint8_t(duration >> 16);
    return p;
}

// chunk_offset points at the chunk's name; 8 bytes of name and length and 12 of frame header come
// before the duration.
std::uint32_t duration_at(const ByteVec& b, std::size_t chunk_offset) {
    const std::uint8_t* p = b.data() + chunk_offset + 8 + 12;
    return p[0] | p[1] << 8 | std::uint32_t(p[2]) << 16;
}

TEST(AnimationFitting, LastDurationCorrection) {
    const ByteVec list = riff({{"VP8X", ByteVec(10, 0)}, {"ANIM", ByteVec(6, 0)}, {"ANMF", anmf(100)},
                               {"ANMF", anmf(100)}, {"XYZW", ByteVec(3, 0)}, {"ANMF", anmf(50)}});
    // The sum follows the list: 12 for the file header, 18 for VP8X, 14 for ANIM, 24 for each of
    // two frames and 12 for XYZW. That last chunk has 3 payload bytes and one of padding, so a
    // walk that forgets the padding misses the final frame.
    const std::size_t last = 12 + 18 + 14 + 24 + 24 + 12;
    // The first two frames take 200 ms and the last gets the rest of the total: 400 leaves 200,
    // 251 leaves 51. A total of 200 leaves nothing and is refused, as is a rest of 16777216, one
    // more than three bytes can hold.
    struct Case {
        std::int32_t total;
        std::optional<std::uint32_t> last;
    } cases[] = {{400, 200}, {251, 51}, {200, std::nullopt}, {16777215 + 200, 16777215}, {16777216 + 200, std::nullopt}};
    for (const Case& c : cases) {
        ByteVec b = list;
        auto r = correct_last_duration(b, c.total);
        if (c.last) {
            ASSERT_TRUE(r.ok()) << c.total << ": " << r.error();
            EXPECT_EQ(duration_at(b, last), *c.last) << c.total;
            // The earlier durations must stay as they were; only the last one is rewritten.
            EXPECT_EQ(duration_at(b, 12 + 18 + 14), 100u);
        } else {
            ASSERT_FALSE(r.ok()) << c.total;
            EXPECT_EQ(r.error(), "WebP 帧时长超过编码范围");
        }
    }
    ByteVec cut = list;
    // The last chunk still claims 16 payload bytes but only 12 remain, so trusting its length
    // would read past the end.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(correct_last_duration(cut, 400).error(), "WebP 数据不完整");
    // Short output and outputs without ANMF are left alone.
    ByteVec tiny(19, 0);
    // 19 bytes is one short of the file header plus one chunk header, 12 + 8.
    EXPECT_TRUE(correct_last_duration(tiny, 5).ok());
    ByteVec still = riff({{"VP8 ", ByteVec(30, 1)}});
    const ByteVec before = still;
    EXPECT_TRUE(correct_last_duration(still, 5).ok());
    EXPECT_EQ(still, before);
}

TEST(AnimationFitting, ShrinkStep) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    // Both sides are multiplied by sqrt(budget / smallest) x 0.92, with the factor held between
    // 0.5 and 0.85. The root is there because size follows area, not side. Here it would be about
    // 0.03, so the lower limit applies.
    EXPECT_EQ(shrink_for_budget(160, 120, 1000, 1000000), (P{80, 60}));       // s held at 0.5
    // Budget and size are almost equal, so the factor would be 0.92; the upper limit makes sure
    // that another attempt really gets smaller.
    EXPECT_EQ(shrink_for_budget(160, 120, 1000000, 1000001), (P{136, 102}));  // s held at 0.85
    // Between the limits the formula decides: 0.7071 x 0.92 is about 0.6505, giving 260 x 65.
    EXPECT_EQ(shrink_for_budget(400, 100, 1000, 2000), (P{260, 65}));         // sqrt(0.5) x 0.92
    // Halving would give 20 x 15. The width is held at 32 instead, and the height follows at the
    // same ratio, 30 x 0.8 = 24.
    EXPECT_EQ(shrink_for_budget(40, 30, 10, 1000000), (P{32, 24}));          // never below 32
    EXPECT_EQ(shrink_for_budget(20, 10, 10, 1000000), (P{20, 10}));          // already smaller
    // A size of 0 would divide by zero; taken as 1, it gives a huge ratio and so the upper limit,
    // 0.85.
    EXPECT_EQ(shrink_for_budget(160, 120, 1000, 0), (P{136, 102}));          // smallest counts as 1
}

TEST(AnimationFitting, NoiseGifUnderBudget) {
    const ByteVec& nz = noise_gif();
    testing::TempDir dir;
    WatcherSettings manual = settings("manual", 80, "keep");
    manual.targetSizeKb = 200;
    auto gif = compress_image(nz, "gif", manual);
    ASSERT_TRUE(gif.ok()) << gif.error();
    EXPECT_EQ(gif->ext, "gif");
    EXPECT_LE(gif->bytes.size(), nz.size());
    const std::string info = tool_output(dir, "fit.gif", gif->bytes, "gifsicle --info {file}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"((\d+) images)"))) << info;
    // 34 is the number of base frames at a 50 ms gap; later rungs can only drop more.
    EXPECT_LE(std::stoi(m[1]), 34);
    // A dropped frame's time goes to a kept one, so the total is still 200 hundredths, as in the
    // input.
    EXPECT_EQ(gifsicle_delay_cs(info), 200) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos);

    WatcherSettings automatic = manual;
    automatic.mode = "auto";
    auto best = compress_image(nz, "gif", automatic);
    ASSERT_TRUE(best.ok()) << best.error();
    // Either format may win in mode "auto", so the test accepts both and goes on to check the
    // playing time for WebP.
    ASSERT_TRUE(best->ext == "gif" || best->ext == "webp") << best->ext;
    EXPECT_LE(best->bytes.size(), nz.size());
    if (best->ext == "webp") {
        const auto d = webpmux_durations(tool_output(dir, "fit.webp", best->bytes, "webpmux -info {file}"));
        int sum = 0;
        for (int v : d) sum += v;
        EXPECT_EQ(sum, 2000);
    }
    // With format "image/webp" only WebP runs.
    WatcherSettings to_webp = manual;
    to_webp.format = "image/webp";
    auto webp = compress_image(nz, "gif", to_webp);
    ASSERT_TRUE(webp.ok()) << webp.error();
    EXPECT_EQ(webp->ext, "webp");
    const std::string winfo = tool_output(dir, "w.webp", webp->bytes, "webpmux -info {file}");
    int sum = 0;
    for (int v : webpmux_durations(winfo)) sum += v;
    EXPECT_EQ(sum, 2000) << winfo;
    EXPECT_NE(winfo.find("Loop Count : 0"), std::string::npos);
}

TEST(AnimationFitting, WebpInputKeepsItsDurationsAndLoop) {
    testing::TempDir dir;
    std::string frames;
    for (int i = 0; i < 6; ++i) {
        const std::string p = dir.path("n" + std::to_string(i) + ".png");
        // Each frame has its own seed, so none repeats the one before and could be merged with it.
        ASSERT_TRUE(testing::run("/usr/bin/convert -seed " + std::to_string(i + 1) + " -size 64x48 xc: +noise Random " + p));
        frames += " " + p;
    }
    const std::string path = dir.path("n.webp");
    // Six frames of 40 ms make the 240 ms expected of the output, and 3 is the loop count that has
    // to survive.
    ASSERT_TRUE(testing::run("img2webp -loop 3 -lossless -d 40" + frames + " -o " + path + " >/dev/null"));
    const ByteVec input = testing::read_file(path);
    WatcherSettings s = settings("auto", 80, "keep");
    s.targetSizeKb = 20;
    auto out = compress_image(input, "webp", s);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->ext, "webp");
    // Strictly smaller, so the output cannot be the input handed back, for which the duration and
    // loop checks below would prove nothing.
    ASSERT_LT(out->bytes.size(), input.size());
    const std::string info = tool_output(dir, "o.webp", out->bytes, "webpmux -info {file}");
    int sum = 0;
    const auto d = webpmux_durations(info);
    for (int v : d) sum += v;
    EXPECT_EQ(sum, 240) << info;
    EXPECT_LE(d.size(), 4u);  // frames 40 ms apart: at most every other one is kept
    EXPECT_NE(info.find("Loop Count : 3"), std::string::npos) << info;
}

// GIF counts repeats after the first play, WebP counts plays: the number of times the
// animation plays is what must survive the change of format.
TEST(AnimationFitting, GifRepeatsBecomeWebpPlays) {
    // Eight frames of a moving grey ramp: far smaller as WebP than as GIF.
    auto ramp_gif = [](std::uint16_t loop) {
        std::vector<std::uint8_t> palette;
        // Index v is the grey (v, v, v), so the indices below are brightness values and the moving
        // ramp is smooth apart from its wrap at 256.
        for (int v = 0; v < 256; ++v) palette.insert(palette.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
        std::vector<testing::GifFrame> frames;
        for (int i = 0; i < 8; ++i) {
            testing::GifFrame f;
            f.width = 96;
            f.height = 64;
            f.delay_cs = 10;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x) f.indices.push_back(std::uint8_t((x * 2 + y * 3 + i * 7) % 256));
            frames.push_back(std::move(f));
        }
        return testing::make_gif(96, 64, palette, frames, loop);
    };
    testing::TempDir dir;
    // Three repeats after the first play are four plays. 65535 repeats would be 65536 plays, one
    // more than WebP's 16-bit count holds, so the count stays at 65535. 0 means forever in both
    // formats and must not become 1.
    const struct {
        std::uint16_t gif_loop;
        const char* webp_loop;
        const char* gif_info;  // gifsicle's line for the GIF output
    } cases[] = {{0, "Loop Count : 0", "loop forever"},
                 {3, "Loop Count : 4", "loop count 3"},
                 {65535, "Loop Count : 65535", "loop count 65535"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gif_loop);
        WatcherSettings s = settings("manual", 80, "image/webp");
        // With a target of 1 KB the input is over budget, so the GIF run below cannot pass it
        // through merely because it already fits.
        s.targetSizeKb = 1;
        const ByteVec input = ramp_gif(c.gif_loop);
        auto webp = compress_image(input, "gif", s);
        ASSERT_TRUE(webp.ok()) << webp.error();
        ASSERT_EQ(webp->ext, "webp");
        const std::string winfo = tool_output(dir, "l.webp", webp->bytes, "webpmux -info {file}");
        EXPECT_NE(winfo.find(c.webp_loop), std::string::npos) << winfo;

        // From GIF to GIF there is nothing to convert: 3 repeats must still be 3, not the 4 that
        // WebP needs.
        s.format = "image/gif";
        auto gif = compress_image(input, "gif", s);
        ASSERT_TRUE(gif.ok()) << gif.error();
        ASSERT_EQ(gif->ext, "gif");
        const std::string ginfo = tool_output(dir, "l.gif", gif->bytes, "gifsicle --info {file}");
        EXPECT_NE(ginfo.find(c.gif_info), std::string::npos) << ginfo;
    }
}

TEST(AnimationFitting, StepsStopAtTheBudget) {
    const ByteVec& input = anim_test::a_gif();
    // Nothing gets under 10 bytes: all six steps run, and the smallest result (or the
    // input itself) is answered.
    int steps = 0;
    auto out = fit_animation_counted(input, "gif", settings("manual", 80, "image/gif"), 10, &steps);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(out->ext, "gif");
    EXPECT_LE(out->bytes.size(), input.size());
    // An equal size is allowed only when the input itself is answered, so the bytes have to match
    // as well.
    if (out->bytes.size() == input.size()) {
        EXPECT_EQ(out->bytes, input);
    }
    // A budget the first step meets ends the ladder there.
    auto fits = fit_animation_counted(input, "gif", settings("auto", 80, "keep"), 512000, &steps);
    ASSERT_TRUE(fits.ok()) << fits.error();
    // steps still held 6 from the first run, so 1 also shows that the count starts afresh on each
    // call.
    EXPECT_EQ(steps, 1);
}

TEST(AnimationFitting, FrameCapAndBrokenInput) {
    // The cap counts bytes of decoded pixels, four to a pixel. This one has room for ten full
    // frames, well short of the 34 base frames of the noise GIF.
    set_animation_frame_cap(160 * 120 * 4 * 10);
    auto capped = fit_animation(noise_gif(), "gif", settings("manual", 80, "keep"), 100000);
    set_animation_frame_cap(kAnimationFrameCap);
    ASSERT_FALSE(capped.ok());
    // The message is fixed text and names 2048 MB whatever cap is in force.
    EXPECT_EQ(capped.error(), "动画解码后的帧数据超过 2048 MB");
    // 3,277 frames of 655.35 s sum past 2^31 - 1 ms.
    testing::GifFrame slow;
    slow.width = slow.height = 1;
    slow.indices = {0};
    slow.delay_cs = 65535;
    const ByteVec endless = testing::make_gif(1, 1, {0, 0, 0, 255, 255, 255}, std::vector<testing::GifFrame>(3277, slow));
    EXPECT_EQ(fit_animation(endless, "gif", settings("auto", 80, "keep"), 100000).error(), "动图播放时长过长");
    const ByteVec long_enough =
        testing::make_gif(1, 1, {0, 0, 0, 255, 255, 255}, std::vector<testing::GifFrame>(3276, slow));
    // One frame fewer makes 3276 x 655350 = 2,146,926,600 ms, which still fits under
    // 2,147,483,647. So the refusal above concerns the limit of the 32-bit total, not long playing
    // as such.
    EXPECT_TRUE(fit_animation(long_enough, "gif", settings("manual", 80, "image/gif"), 100000).ok());
    auto webp = fit_animation(ByteVec(64, 0), "webp", settings("auto", 80, "keep"), 100000);
    ASSERT_FALSE(webp.ok());
    // rfind from position 0 tests for a prefix: only the opening words are fixed, and the
    // decoder's reason may follow.
    EXPECT_EQ(webp.error().rfind("动态 WebP 解码失败：", 0), 0u) << webp.error();
    auto gif = fit_animation(ByteVec{'G', 'I', 'F'}, "gif", settings("auto", 80, "keep"), 100000);
    EXPECT_FALSE(gif.ok());
}

// Two 1 x 1 frames on a canvas widened to `side` x `side` in the VP8X header.
ByteVec wide_canvas_webp(std::uint32_t side) {
    PixelImage red{1, 1, Layout::RGBA8, {255, 0, 0, 255}}, blue{1, 1, Layout::RGBA8, {0, 0, 255, 255}};
    auto out = encode_webp_frames({{red, 0}, {blue, 100}}, 1, 1, 100, 0, 0);
    EXPECT_TRUE(out.ok()) << out.error();
    ByteVec bytes = *out;
    // The bytes are patched at fixed offsets below, which is right only if VP8X is the first
    // chunk.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8X");
    // VP8X holds canvas width and height as three bytes each, low byte first, and stores one less
    // than the real value. They follow 12 bytes of file header, 8 of chunk header and 4 of flags.
    // For 16383 the stored value is 16382, or 0x3FFE, so FE 3F 00 is written twice.
    for (int i = 0; i < 3; ++i) bytes[24 + i] = bytes[27 + i] = std::uint8_t((side - 1) >> (8 * i));
    return bytes;
}

TEST(AnimationFitting, WebpWorkingMemoryIsHeldBeforeDecoding) {
    // Base frames of a 64 x 48 animation halved: the decoder's canvas and previous canvas,
    // the largest frame's lossless decoding buffer, the resampler's float intermediate of
    // 32 x 48, and three kept 32 x 24 frames.
    const ByteVec& a3 = anim_test::a3_webp();
    WatcherSettings half = settings("auto", 80, "keep");
    half.scale = 50;
    // The terms come to 24576 + 12288 + 24576 + 9216 = 70656 bytes; the intermediate counts 16
    // bytes a pixel, four floats. A cap of exactly this passes and one byte less is refused, so a
    // buffer left out of the count, or counted twice, fails the test.
    const std::uint64_t needed = 2 * 64 * 48 * 4 + 64 * 48 * 4 + 32 * 48 * 16 + 3 * 32 * 24 * 4;
    set_animation_frame_cap(needed);
    auto at_cap = fit_animation(a3, "webp", half, 100000);
    set_animation_frame_cap(needed - 1);
    auto over = fit_animation(a3, "webp", half, 100000);
    set_animation_frame_cap(kAnimationFrameCap);
    ASSERT_TRUE(at_cap.ok()) << at_cap.error();
    EXPECT_EQ(at_cap->ext, "webp");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "动画解码后的帧数据超过 2048 MB");

    // A canvas of 16383 x 16383: its two canvases alone fit under the cap, the intermediate
    // of shrinking them does not, so every route is refused before a frame is decoded.
    const ByteVec huge = wide_canvas_webp(16383);
    for (const WatcherSettings& s : {settings("auto", 80, "keep"), settings("balanced", 80, "image/webp"),
                                     settings("manual", 75, "image/webp"), settings("manual", 80, "image/gif")}) {
        auto out = compress_image(huge, "webp", s);
        ASSERT_FALSE(out.ok()) << s.mode << " " << s.format;
        EXPECT_EQ(out.error(), "动画解码后的帧数据超过 2048 MB") << s.mode << " " << s.format;
    }
    // The same two frames on a small canvas go through.
    auto small = compress_image(wide_canvas_webp(64), "webp", settings("auto", 80, "keep"));
    // Shows that the refusals above come from the canvas size and not from the patched header.
    EXPECT_TRUE(small.ok()) << small.error();
}

TEST(AnimationRouting, PassThroughAndStillPath) {
    const ByteVec& input = anim_test::a_gif();
    WatcherSettings pass = settings("manual", 80, "image/gif");
    // The input is under this target and already in the wanted format, so it is answered byte for
    // byte and not encoded again.
    pass.targetSizeKb = 10000;
    auto same = compress_image(input, "gif", pass);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->ext, "gif");
    EXPECT_EQ(same->bytes, input);
    // Mode "lossless" has no budget: the still path answers even over the target.
    WatcherSettings lossless = settings("lossless", 80, "keep", false);
    lossless.targetSizeKb = 1;
    ByteVec big = noise_gif();
    auto over = compress_image(big, "gif", lossless);
    ASSERT_TRUE(over.ok()) << over.error();
    EXPECT_EQ(over->ext, "gif");
    // An output over 1024 bytes still counts as success, so the 1 KB target plays no part in this
    // mode.
    EXPECT_GT(over->bytes.size(), 1024u);
}

}  // namespace
}  // namespace quorvex::engine
