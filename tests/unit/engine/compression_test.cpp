/*
 * Checks still-image compression from its small rules, such as candidate lists, size budgets,
 * acceptance and quality steps, up to complete runs through compress_raster and compress_image.
 * Inputs are synthetic noise or flat images encoded to PNG or JPEG first. Where a test must see or
 * control the encoding it passes its own encoder or attempt function, which makes failures and the
 * order of attempts exact. Candidates may be encoded on several threads, so whatever such an
 * encoder touches has to be guarded and must outlive the run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "common/rt.h"
#include "engine/codec/encode.h"
#include "engine/compress/candidates.h"
#include "engine/compress/compress.h"
#include "engine/compress/still.h"
#include "engine/compress/target_search.h"
#include "png_candidate/budget_writer.h"

namespace quorvex::engine {
namespace {

// Noise hardly compresses, which keeps encoded sizes large, and the fixed seed gives the same
// pixels on every run.
PixelImage noise(std::uint32_t w, std::uint32_t h, bool alpha, unsigned seed = 7) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.layout = alpha ? Layout::RGBA8 : Layout::RGB8;
    img.data.resize(std::size_t(w) * h * (alpha ? 4 : 3));
    std::mt19937 rng(seed);
    for (auto& b : img.data) b = static_cast<std::uint8_t>(rng());
    if (alpha) {
        // The result has an alpha channel but is fully opaque; tests that need transparency lower
        // single alpha bytes themselves.
        for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
    }
    return img;
}

PixelImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.layout = Layout::RGB8;
    img.data.assign(std::size_t(w) * h * 3, v);
    return img;
}

ByteBuffer png_of(const PixelImage& img) {
    auto r = encode_image(img, "png", 100);
    EXPECT_TRUE(r.ok());
    return *r;
}

// Here preventLarger is off unless asked for, so a test sees what the encoder made and not an
// input that was kept for being shorter.
WatcherSettings settings(const char* mode, int quality, const char* format, bool prevent = false) {
    WatcherSettings s;
    s.mode = mode;
    s.quality = static_cast<std::uint8_t>(quality);
    s.format = format;
    s.preventLarger = prevent;
    return s;
}

// The luminance DC quantiser entry of a baseline JPEG (first DQT table, first value).
int luminance_dc(const ByteBuffer& jpeg) {
    for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
        // Behind the two marker bytes come two of length and one with precision and table number,
        // so the first value is at offset 5. The scan starts at 2, past the start-of-image marker.
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
    }
    return -1;
}

TEST(StillCompression, BandsChooseTheJpegQuality) {
    const ByteBuffer input = png_of(noise(64, 64, false));
    struct Case {
        const char* mode;
        int quality;
        int dc;
    } cases[] = {{"auto", 95, 3},  {"auto", 50, 7},     {"balanced", 99, 6}, {"small", 70, 17},
                 {"small", 0, 255}, {"lossless", 10, 1}, {"manual", 50, 16}};
    // The DC entry falls as JPEG quality rises, so it reveals the quality really used. By the
    // usual libjpeg scaling an unchanged 95 would give (16 * 10 + 50) / 100 = 2; auto yields 3, so
    // its band lowered the value. Manual 50 leaves the standard 16, and lossless gives 1 although
    // 10 was asked for.
    for (const auto& c : cases) {
        auto r = compress_raster(input, "png", settings(c.mode, c.quality, "image/jpeg"));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->ext, "jpg");
        EXPECT_EQ(luminance_dc(r->bytes), c.dc) << c.mode << " " << c.quality;
    }
    auto lossless = compress_raster(input, "png", settings("lossless", 10, "image/webp"));
    ASSERT_TRUE(lossless.ok());
    ASSERT_GT(lossless->bytes.size(), 16u);
    // The first chunk's name follows the 12-byte RIFF header, and VP8L marks the lossless
    // bitstream.
    EXPECT_EQ(std::memcmp(lossless->bytes.data() + 12, "VP8L", 4), 0);
}

TEST(Candidates, ListsRunnersAndProbeChoice) {
    using V = std::vector<std::string>;
    // An input's own format comes first where it can be used, which also decides ties in size.
    // Transparency removes jpg, since JPEG has no alpha, even when the input's extension is jpg.
    EXPECT_EQ(candidate_list("png", false), (V{"png", "webp", "jpg"}));
    EXPECT_EQ(candidate_list("png", true), (V{"png", "webp"}));
    EXPECT_EQ(candidate_list("jpeg", false), (V{"jpg", "webp", "png"}));
    EXPECT_EQ(candidate_list("jfif", false), (V{"jpg", "webp", "png"}));
    EXPECT_EQ(candidate_list("jpg", true), (V{"webp", "png"}));
    EXPECT_EQ(candidate_list("webp", true), (V{"webp", "png"}));
    for (const char* ext : {"tiff", "bmp", "heic"}) EXPECT_EQ(candidate_list(ext, false), (V{"webp", "jpg", "png"}));

    // Both edges are inclusive: a first argument of 2 is enough, and exactly 24 million pixels
    // still run in parallel.
    EXPECT_TRUE(use_parallel_runner(2, 24'000'000));
    EXPECT_FALSE(use_parallel_runner(2, 24'000'001));
    EXPECT_FALSE(use_parallel_runner(1, 100));
    // The probe is for PNG inputs from 4 to 24 million pixels, both ends included.
    EXPECT_TRUE(use_png_probe("png", 4'000'000));
    EXPECT_TRUE(use_png_probe("png", 24'000'000));
    EXPECT_FALSE(use_png_probe("png", 3'999'999));
    EXPECT_FALSE(use_png_probe("png", 24'000'001));
    EXPECT_FALSE(use_png_probe("webp", 5'000'000));

    EXPECT_FALSE(has_transparency(noise(4, 4, true)));  // RGBA, every pixel opaque
    PixelImage one = noise(4, 4, true);
    // Byte 7 is the alpha of the second pixel; a value just one below opaque already counts as
    // transparency.
    one.data[7] = 254;
    EXPECT_TRUE(has_transparency(one));
}

TEST(Candidates, LosslessModeQualitiesSeenByTheEncoder) {
    std::vector<std::pair<std::string, int>> seen;
    std::mutex m;
    EncodeFn hook = [&](const PixelImage& img, std::string_view ext, std::uint8_t q) {
        {
            // Candidates may be encoded at the same time, so the list needs the lock. The encoding
            // itself stays outside it and is not serialised.
            std::lock_guard lock(m);
            seen.emplace_back(std::string(ext), q);
        }
        return encode_image(img, ext, q);
    };
    auto r = compress_raster(png_of(noise(16, 16, false)), "png", settings("lossless", 95, "keep"), hook);
    ASSERT_TRUE(r.ok()) << r.error();
    // The order in which threads arrive varies from run to run, so the list is sorted before
    // comparing.
    std::sort(seen.begin(), seen.end());
    // The requested 95 is not used: jpg and webp are asked for at 92, png at 100.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"jpg", 92}, {"png", 100}, {"webp", 92}}));
}

TEST(Candidates, TiesGoToTheEarlierAndFailuresAreSkipped) {
    std::vector<CandidateOutcome> outcomes;
    outcomes.push_back(std::nullopt);
    outcomes.push_back(CandidateResult{ByteBuffer(5), "png"});
    outcomes.push_back(CandidateResult{ByteBuffer(5), "webp"});
    outcomes.push_back(CandidateResult{ByteBuffer(6), "jpg"});
    auto best = pick_smallest_candidate(std::move(outcomes));
    ASSERT_TRUE(best);
    // Both png and webp have 5 bytes and the first of them wins, so the order of the candidate
    // list matters. The empty first entry stands for a failed candidate and does not end the
    // choice.
    EXPECT_EQ(best->ext, "png");
    EXPECT_FALSE(pick_smallest_candidate({std::nullopt, std::nullopt}));

    EncodeFn failing = [](const PixelImage&, std::string_view, std::uint8_t) -> Result<ByteBuffer> {
        return err("no");
    };
    auto r = compress_raster(png_of(noise(8, 8, false)), "png", settings("auto", 80, "keep"), failing);
    ASSERT_FALSE(r.ok());
    // When every candidate fails, the caller gets this general error and not the encoder's own
    // "no".
    EXPECT_EQ(r.error(), kNoCandidateResult);
}

TEST(Candidates, AThrowingThreadFailsTheRunAfterEveryThreadEnded) {
    std::atomic<bool> sleeper_done{false};
    PixelImage img = noise(4, 4, false);
    CandidateContext ctx;
    ctx.mode = "auto";
    ctx.band_quality = 80;
    ctx.pixels = 16;
    ctx.image = &img;
    ctx.encode = [&](const PixelImage&, std::string_view ext, std::uint8_t) -> Result<ByteBuffer> {
        if (ext == "png") throw std::runtime_error("boom");
        // The png candidate throws at once while this one is still asleep. A runner that returned
        // without joining would leave the flag false, and this thread would later write to a local
        // that no longer exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sleeper_done = true;
        return ByteBuffer(3);
    };
    auto r = run_candidates_parallel({"png", "webp"}, ctx);
    ASSERT_FALSE(r.ok());
    // The exception becomes an error result and fails the whole run, although webp delivered 3
    // bytes. A candidate that merely returns an error is skipped instead.
    EXPECT_EQ(r.error(), kCandidateThreadFailed);
    EXPECT_TRUE(sleeper_done.load());
}

TEST(BudgetWriter, EstimateAndRefusal) {
    // The estimate lies 36 below the byte count and stops at 0, so a small count such as 10 does
    // not wrap around in unsigned arithmetic.
    EXPECT_EQ(png_candidate::BudgetWriter::estimate(100000), 99964u);
    EXPECT_EQ(png_candidate::BudgetWriter::estimate(10), 0u);
    const std::vector<std::uint8_t> chunk(100000, 1);
    {
        // The estimate for 100000 bytes equals the best size, and a tie is already refused: a
        // result has to be strictly smaller to be worth finishing.
        std::atomic<std::uint64_t> best{99964};
        png_candidate::BudgetWriter w(best);
        auto r = w.write(chunk.data(), chunk.size());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), png_candidate::kAlreadyLarger);
        EXPECT_TRUE(w.aborted());
    }
    {
        // One byte more of room lets the same write pass. The count then reports the real 100000
        // bytes, not the estimate.
        std::atomic<std::uint64_t> best{99965};
        png_candidate::BudgetWriter w(best);
        EXPECT_TRUE(w.write(chunk.data(), chunk.size()).ok());
        EXPECT_EQ(w.written(), 100000u);
    }
    {
        std::atomic<std::uint64_t> best{0};
        png_candidate::BudgetWriter w(best);
        // An empty write passes even against a best size of 0.
        EXPECT_TRUE(w.write(chunk.data(), 0).ok());
        // From here on the budget is no longer enforced, so 100000 bytes go through although the
        // best size is 0.
        w.rows_done();
        EXPECT_TRUE(w.write(chunk.data(), chunk.size()).ok());
        EXPECT_EQ(w.bytes().size(), chunk.size());
    }
}

TEST(Acceptance, AutoRuleAndQualityLadder) {
    struct Case {
        std::uint64_t input, n;
        bool ok;
    } cases[] = {{100000, 98000, true}, {100000, 98100, false}, {20000, 19600, true}, {20000, 19601, false},
                 {1000, 904, true},     {1000, 905, false},     {UINT64_MAX, UINT64_MAX - 300, true},
                 {1000, 1000, false}};
    // For ordinary sizes a result must save at least 2 percent and at least 96 bytes. With 20000
    // bytes, 2 percent is 400, so 19600 passes and 19601 does not; with 1000 it would be only 20,
    // so the 96 decide and 904 is the limit. The row at the top of the 64-bit range is accepted
    // with a saving of 300.
    for (const auto& c : cases) EXPECT_EQ(accepted_auto(c.n, c.input), c.ok) << c.input << " " << c.n;
    // Outside auto any saving is enough, but an equal size is not.
    EXPECT_TRUE(accepted("balanced", 999, 1000));
    EXPECT_FALSE(accepted("balanced", 1000, 1000));

    using Q = std::vector<std::uint8_t>;
    // The steps lie 4, 8, 14, 22, 32, 44, 58 and 72 below the start, and 1 closes the list. From
    // 10 only 6 and 2 stay above the floor; from 1 there is nothing lower to try.
    EXPECT_EQ(quality_ladder(80), (Q{76, 72, 66, 58, 48, 36, 22, 8, 1}));
    EXPECT_EQ(quality_ladder(10), (Q{6, 2, 1}));
    EXPECT_EQ(quality_ladder(1), Q{});
}

TEST(StillCompression, KeepsOrReplacesTheInput) {
    const ByteBuffer tiny = png_of(flat(1, 1, 0xC0));
    auto keep_auto = compress_raster(tiny, "png", settings("auto", 85, "keep", true));
    ASSERT_TRUE(keep_auto.ok()) << keep_auto.error();
    // So short a PNG cannot yield the 96 bytes that auto demands, so the input is returned
    // unchanged.
    EXPECT_EQ(keep_auto->bytes, tiny);
    EXPECT_EQ(keep_auto->ext, "png");

    auto balanced = compress_raster(tiny, "png", settings("balanced", 80, "keep", true));
    ASSERT_TRUE(balanced.ok()) << balanced.error();
    // Balanced accepts any shorter result, so the same pixel now leaves as WebP.
    EXPECT_EQ(balanced->ext, "webp");
    EXPECT_LT(balanced->bytes.size(), tiny.size());

    auto manual_keep = compress_raster(tiny, "png", settings("manual", 80, "keep", true));
    ASSERT_TRUE(manual_keep.ok());
    EXPECT_EQ(manual_keep->bytes, tiny);

    // Resized in the manual path: never the unresized input, the smallest JPEG instead.
    const ByteBuffer white = png_of(flat(400, 400, 255));
    WatcherSettings s = settings("manual", 80, "image/jpeg", true);
    s.scale = 50;
    auto resized = compress_raster(white, "png", s);
    ASSERT_TRUE(resized.ok()) << resized.error();
    EXPECT_EQ(resized->ext, "jpg");
    ASSERT_GT(resized->bytes.size(), 2u);
    // These two bytes open a JPEG stream, so the content is checked and not just the extension.
    EXPECT_EQ(resized->bytes[0], 0xFF);
    EXPECT_EQ(resized->bytes[1], 0xD8);
}

// The encoders that let the caller's pixels go early write the bytes the keeping ones do,
// in every layout they convert from.
TEST(EncodeConsuming, SameBytesAsTheKeepingEncodeAndTheImageIsEmptied) {
    PixelImage translucent = noise(48, 40, true, 3);
    // A step of 20 bytes from the first alpha byte makes every fifth pixel partly transparent, so
    // encoders cannot treat the image as opaque.
    for (std::size_t i = 3; i < translucent.data.size(); i += 20) translucent.data[i] = 90;
    PixelImage grey{40, 24, Layout::L8, std::vector<std::uint8_t>(40 * 24)};
    for (std::size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = static_cast<std::uint8_t>(i * 7);
    const PixelImage images[] = {noise(48, 40, false), noise(48, 40, true), translucent, grey};
    const std::pair<const char*, int> targets[] = {{"webp", 80}, {"webp", 100}, {"png", 80}, {"png", 100},
                                                   {"jpg", 80},  {"avif", 60},  {"gif", 0}};
    for (const PixelImage& image : images) {
        for (const auto& [ext, q] : targets) {
            SCOPED_TRACE(std::string(ext) + " q" + std::to_string(q) + " layout " +
                         std::to_string(static_cast<int>(image.layout)));
            auto kept = encode_image(image, ext, static_cast<std::uint8_t>(q));
            // The consuming call empties its argument, and the originals are needed for the other
            // targets.
            PixelImage copy = image;
            auto consumed = encode_image_consuming(std::move(copy), ext, static_cast<std::uint8_t>(q));
            // A target that cannot take a layout may fail, but then both ways must fail alike.
            ASSERT_EQ(kept.ok(), consumed.ok());
            if (kept.ok()) EXPECT_EQ(*kept, *consumed);
            // Reading the moved-from image is intended: its pixels must be gone, and this is
            // required even when the encoding failed.
            EXPECT_TRUE(copy.data.empty());
        }
    }
}

// The batch's road lets the decoded image and the input go before encoding; the results are
// those of an encoder that keeps both (any encoder but the default keeps them).
TEST(StillCompression, LettingPixelsGoEarlyChangesNoResult) {
    PixelImage translucent = noise(64, 48, true, 5);
    // Clears the alpha of every ninth pixel.
    for (std::size_t i = 3; i < translucent.data.size(); i += 36) translucent.data[i] = 0;
    const ByteBuffer inputs[] = {png_of(noise(64, 48, false)), png_of(translucent),
                                 *encode_image(noise(64, 48, false), "jpg", 90)};
    const EncodeFn keeping = [](const PixelImage& image, std::string_view ext, std::uint8_t q) {
        return encode_image(image, ext, q);
    };
    for (std::size_t n = 0; n < std::size(inputs); ++n) {
        // The third input is the JPEG; the extension has to match the bytes.
        const char* ext = n == 2 ? "jpeg" : "png";
        for (const char* mode : {"manual", "auto"}) {
            for (const char* format : {"image/webp", "image/png", "image/jpeg", "keep"}) {
                for (bool prevent : {false, true}) {
                    // Half size is included because a resized result can no longer fall back on
                    // the unresized input.
                    for (double scale : {100.0, 50.0}) {
                        SCOPED_TRACE(std::to_string(n) + " " + mode + " " + format + " prevent " +
                                     std::to_string(prevent) + " scale " + std::to_string(scale));
                        WatcherSettings s = settings(mode, 80, format, prevent);
                        s.scale = scale;
                        auto ours = compress_raster(inputs[n], ext, s);
                        auto kept = compress_raster(inputs[n], ext, s, keeping);
                        ASSERT_EQ(ours.ok(), kept.ok());
                        // Both runs failed, as just asserted, so there are no bytes to compare.
                        if (!ours.ok()) continue;
                        EXPECT_EQ(ours->ext, kept->ext);
                        EXPECT_EQ(ours->bytes, kept->bytes);
                    }
                }
            }
        }
    }
}

TEST(StillCompression, CandidateExtensionsFollowTheInput) {
    PixelImage rgba = noise(32, 32, true);
    rgba.data[3] = 0;  // one transparent pixel
    auto transparent = compress_raster(png_of(rgba), "png", settings("balanced", 80, "keep"));
    ASSERT_TRUE(transparent.ok()) << transparent.error();
    // Which of the two is shorter depends on the encoders, so the test only rules out jpg, which
    // would lose the transparent pixel.
    EXPECT_TRUE(transparent->ext == "png" || transparent->ext == "webp") << transparent->ext;

    const ByteBuffer jpeg = *encode_image(noise(32, 32, false), "jpg", 90);
    auto opaque = compress_raster(jpeg, "jpeg", settings("balanced", 80, "keep"));
    ASSERT_TRUE(opaque.ok()) << opaque.error();
    EXPECT_TRUE(opaque->ext == "jpg" || opaque->ext == "webp" || opaque->ext == "png") << opaque->ext;
}

TEST(TargetSearch, ScaleListsAndFormatOverride) {
    using D = std::vector<double>;
    // The steps are fractions of the starting scale: 78, 60, 46, 34, 25, 18 and 12 percent of it,
    // so 800 gives 624, 480 and so on. A start of 0.1 has no smaller steps.
    EXPECT_EQ(search_scales(100), (D{100, 78, 60, 46, 34, 25, 18, 12}));
    EXPECT_EQ(search_scales(800), (D{800, 624, 480, 368, 272, 200, 144, 96}));
    EXPECT_EQ(search_scales(0.1), (D{0.1}));

    // In auto or small mode with "keep", the search is tied to the format of the first result. An
    // extension without an entry, such as bmp, stays "keep"; manual mode or an explicit format
    // needs no override.
    EXPECT_EQ(search_format_override(settings("auto", 80, "keep"), "jpg"), "image/jpeg");
    EXPECT_EQ(search_format_override(settings("auto", 80, "keep"), "webp"), "image/webp");
    EXPECT_EQ(search_format_override(settings("small", 80, "keep"), "bmp"), "keep");
    EXPECT_EQ(search_format_override(settings("manual", 80, "keep"), "jpg"), std::nullopt);
    EXPECT_EQ(search_format_override(settings("auto", 80, "image/png"), "png"), std::nullopt);
}

TEST(TargetSearch, AttemptOrderOfTheQualitySearch) {
    std::vector<std::pair<double, int>> attempts;
    AttemptFn fake = [&](const SearchContext& ctx, std::uint8_t q) -> Result<CompressOutput> {
        attempts.emplace_back(ctx.scale, q);
        // Only scale 60 with a quality up to 37 meets the target of 100 bytes; the other results
        // are over 1000 bytes long.
        const bool fits = ctx.scale == 60 && q <= 37;
        return CompressOutput{ByteBuffer(fits ? 10 : 1000 + q), "jpg"};
    };
    const ByteBuffer input(5000);
    WatcherSettings caller = settings("manual", 80, "keep");
    auto r = target_size_search(input, "jpg", caller, caller, 100, CompressOutput{ByteBuffer(4000), "jpg"}, fake);
    ASSERT_TRUE(r.ok());
    // Quality 8 is tried at each scale until one fits, here the third. Then 9 to 80 is halved at
    // that scale: 44 is too long, leaving 9 to 43; 26 and 35 fit, 39 does not, 37 fits and 38 does
    // not, so 37 is the answer.
    EXPECT_EQ(attempts, (std::vector<std::pair<double, int>>{
                            {100, 8}, {78, 8}, {60, 8}, {60, 44}, {60, 26}, {60, 35}, {60, 39}, {60, 37}, {60, 38}}));
    EXPECT_EQ(r->bytes.size(), 10u);

    attempts.clear();
    caller.quality = 5;
    AttemptFn all_fit = [&](const SearchContext& ctx, std::uint8_t q) -> Result<CompressOutput> {
        attempts.emplace_back(ctx.scale, q);
        // The length equals the quality, so the size of the returned result tells which attempt
        // won.
        return CompressOutput{ByteBuffer(q), "jpg"};
    };
    auto five = target_size_search(input, "jpg", caller, caller, 100, CompressOutput{ByteBuffer(4000), "jpg"}, all_fit);
    ASSERT_TRUE(five.ok());
    // The caller's 5 lies below the search's lowest quality of 8. The search still tries 8, and
    // then just 9, as the upper end is not allowed below that.
    EXPECT_EQ(attempts, (std::vector<std::pair<double, int>>{{100, 8}, {100, 9}}));
    EXPECT_EQ(five->bytes.size(), 9u);

    // Nothing fits: the shortest result seen, the first one included.
    AttemptFn none = [](const SearchContext& ctx, std::uint8_t) -> Result<CompressOutput> {
        return CompressOutput{ByteBuffer(static_cast<std::size_t>(3000 - ctx.scale)), "jpg"};
    };
    auto shortest = target_size_search(input, "jpg", caller, caller, 100, CompressOutput{ByteBuffer(2500), "jpg"}, none);
    ASSERT_TRUE(shortest.ok());
    // The attempts give 2900 bytes at scale 100 and more at smaller scales, so the first result of
    // 2500 remains the shortest.
    EXPECT_EQ(shortest->bytes.size(), 2500u);
}

TEST(Routing, BudgetsAndRefusals) {
    WatcherSettings s = settings("lossless", 80, "keep");
    s.targetSizeKb = 300;
    // Lossless mode has no budget, even with a target size set.
    EXPECT_EQ(animation_budget(s), 0u);
    s.mode = "manual";
    // Kilobytes count 1024 bytes: 300 * 1024.
    EXPECT_EQ(animation_budget(s), 307200u);
    s.targetSizeKb = 0;
    EXPECT_EQ(animation_budget(s), 0u);
    for (const char* m : {"auto", "balanced", "small"}) {
        s.mode = m;
        // The target size is still 0 here, so these modes fall back on a budget of 500 * 1024
        // bytes, where manual mode has none.
        EXPECT_EQ(animation_budget(s), 512000u);
    }

    auto svg_out = compress_image(png_of(flat(2, 2, 9)), "png", settings("auto", 80, "image/svg+xml"));
    ASSERT_FALSE(svg_out.ok());
    EXPECT_EQ(svg_out.error(), "SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式");
}

TEST(Routing, RealTargetSizeSearchStaysInTheFirstFormat) {
    // Noise of this size at quality 95 is far above the 100 KB target, so the search really has to
    // run.
    const ByteBuffer input = *encode_image(noise(1500, 1000, false, 3), "jpg", 95);
    for (const char* mode : {"manual", "auto"}) {
        WatcherSettings s = settings(mode, 80, "keep");
        s.scale = 100;
        s.targetSizeKb = 100;
        auto r = compress_image(input, "jpg", s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_LE(r->bytes.size(), 102400u) << mode;
        if (std::string(mode) == "manual") EXPECT_EQ(r->ext, "jpg");
        // The same settings without a target give the format the search begins with. Auto mode
        // picks it by size, so it cannot be written down in advance.
        auto first = compress_raster(input, "jpg", [&] { auto b = s; b.targetSizeKb = 0; return b; }());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(r->ext, first->ext) << mode;
    }
}

}  // namespace
}  // namespace quorvex::engine

namespace quorvex::engine {
namespace {

// Many images in "auto" mode at once, more than the pool has workers: every image's
// candidates and every PNG encoder's rows share that pool, and none may wait for a slot
// that only a waiting image holds (this hung before).
TEST(Candidates, ABatchLargerThanThePoolFinishes) {
    const auto input = png_of(noise(96, 64, true));
    // Four images for each hardware thread keep the pool oversubscribed. The count may be reported
    // as 0, hence the minimum of 1.
    const std::size_t n = 4 * std::max(1u, std::thread::hardware_concurrency());
    // Each call starts parallel work of its own inside a pool task, so if waiting tasks held on to
    // their slots, the test would hang here and not fail an assertion.
    auto outs = rt::parallel_map(n, [&](std::size_t) { return compress_raster(input, "png", settings("auto", 80, "keep")); });
    ASSERT_EQ(outs.size(), n);
    for (const auto& r : outs) EXPECT_TRUE(r.ok()) << r.error();
}

}  // namespace
}  // namespace quorvex::engine
