/*
 * Checks how an animated PNG is compressed: which qualities and canvas sizes are tried to reach a
 * target size, when the lossless rewrite is used, and which inputs are refused. The fitting tests
 * give compress_apng a fake re-encoder that logs its calls and returns buffers of a computed size,
 * so the attempts can be compared exactly. The routing tests call compress_image without a fake
 * and look at the chunks or the error text that come back.
 */
#include <gtest/gtest.h>

#include "apng/apng.h"
#include "apng/apng_fixtures.h"
#include "engine/compress/apng_route.h"

namespace quorvex::engine {
namespace {

using namespace quorvex::testing::apng_fixture;

// preventLarger is off so that a result larger than the input comes through; the test that needs
// the guard turns it on itself.
WatcherSettings apng_settings(int quality, std::uint32_t target_kb = 0, const char* format = "keep") {
    WatcherSettings s;
    s.mode = "manual";
    s.quality = static_cast<std::uint8_t>(quality);
    s.format = format;
    s.preventLarger = false;
    s.targetSizeKb = target_kb;
    return s;
}

// Only the header matters to a fake re-encoder.
ByteBuffer canvas(std::uint32_t w, std::uint32_t h) {
    // The single IDAT byte is no valid image data, so this input suits only tests in which no
    // pixels are decoded.
    return Builder().chunk("IHDR", ihdr(w, h, 8, 6)).actl(2, 0).fctl(0, fctl_data(w, h, 0, 0)).chunk("IDAT", {0}).iend().bytes;
}

struct Call {
    int quality;
    std::uint32_t w, h;
    bool operator==(const Call&) const = default;
};

// The function from fn keeps a pointer to this object, so the fake must outlive it. Each call is
// logged before the size is computed.
struct FakeReencoder {
    std::function<std::size_t(std::uint32_t, std::uint32_t)> size;
    std::vector<Call> calls;
    ApngReencoder fn() {
        return [this](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t tw,
                      std::uint32_t th, std::uint8_t q, bool) -> Result<ByteBuffer> {
            calls.push_back({q, tw, th});
            return ByteBuffer(size(tw, th), 0);
        };
    }
};

TEST(ApngFitting, ShrinksTowardsThousandBytesPerKb) {
    FakeReencoder fake{[](std::uint32_t w, std::uint32_t h) { return std::size_t(w) * h * 10 + 1000; }};
    auto r = compress_apng(canvas(1000, 1000), apng_settings(80, 100), fake.fn());
    ASSERT_TRUE(r.ok()) << r.error();
    // Quality drops to 20 at full size first, and only then does the canvas shrink. The formula
    // gives 10,001,000 bytes at 1000 x 1000, 101,000 at 100 x 100 and 65,000 at 80 x 80, the first
    // below 100,000.
    EXPECT_EQ(fake.calls, (std::vector<Call>{{80, 1000, 1000}, {20, 1000, 1000}, {20, 100, 100}, {20, 80, 80}}));
    // 100 x 100 gives 101,000 bytes: within 100 KiB, but not within 100,000 bytes.
    EXPECT_EQ(r->bytes.size(), 65'000u);
    EXPECT_EQ(r->ext, "png");
}

TEST(ApngFitting, RoundLimits) {
    // One byte over the target at any size, so no attempt fits. The search ends after two
    // full-size calls and 16 smaller ones, and the result is still a success.
    FakeReencoder never{[](auto, auto) { return std::size_t{100'001}; }};
    ASSERT_TRUE(compress_apng(canvas(1000, 1000), apng_settings(80, 100), never.fn()).ok());
    EXPECT_EQ(never.calls.size(), 2u + 16u);

    // Twice the target whatever the canvas. Each side is about 0.65 of the one before, rounded
    // down: 1000, 650, 422, 274. The search ends at 1 x 1 after 14 rounds, before the limit of 16.
    FakeReencoder flat{[](auto, auto) { return std::size_t{200'000}; }};
    auto r = compress_apng(canvas(1000, 1000), apng_settings(80, 100), flat.fn());
    ASSERT_TRUE(r.ok());
    std::vector<std::uint32_t> sides;
    // The first two calls are the full-size ones at quality 80 and 20.
    for (std::size_t i = 2; i < flat.calls.size(); ++i) sides.push_back(flat.calls[i].w);
    EXPECT_EQ(sides, (std::vector<std::uint32_t>{650, 422, 274, 178, 115, 74, 48, 31, 20, 13, 8, 5, 3, 1}));
    EXPECT_EQ(flat.calls.back(), (Call{20, 1, 1}));

    // At quality 20 or below there is no extra quality step.
    FakeReencoder low{[](auto, auto) { return std::size_t{100'001}; }};
    ASSERT_TRUE(compress_apng(canvas(1000, 1000), apng_settings(15, 100), low.fn()).ok());
    EXPECT_EQ(low.calls.size(), 1u + 16u);
    EXPECT_EQ(low.calls[1].quality, 15);
}

TEST(ApngFitting, LosslessRewriteIsTheFallbackAgainstLargerResults) {
    const ByteBuffer in = three_frames({.level = 0});
    FakeReencoder bigger{[&](auto, auto) { return in.size() + 10; }};
    WatcherSettings s = apng_settings(80);
    auto free = compress_apng(in, s, bigger.fn());
    ASSERT_TRUE(free.ok());
    EXPECT_EQ(free->bytes.size(), in.size() + 10);

    // With the guard on, the larger result is dropped for the lossless rewrite. The fixture's data
    // is stored at level 0, so rewriting makes it smaller than the input.
    s.preventLarger = true;
    auto guarded = compress_apng(in, s, bigger.fn());
    ASSERT_TRUE(guarded.ok()) << guarded.error();
    auto rewrite = apng::rewrite_apng_lossless(in, false);
    ASSERT_TRUE(rewrite.ok());
    EXPECT_TRUE(guarded->bytes == *rewrite);
    EXPECT_LT(guarded->bytes.size(), in.size());
}

TEST(ApngFitting, LosslessModeAtSameSizeRewritesWithoutReencoding) {
    const ByteBuffer in = three_frames({.level = 0});
    // A result of one byte would win any comparison of sizes, so the empty call log shows that the
    // re-encoder was not asked at all.
    FakeReencoder fake{[](auto, auto) { return std::size_t{1}; }};
    WatcherSettings s = apng_settings(30);
    s.mode = "lossless";
    auto r = compress_apng(in, s, fake.fn());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(fake.calls.empty());
    // is_apng returns the number of frames, so this also checks that none was lost.
    EXPECT_EQ(apng::is_apng(r->bytes), 3u);
}

TEST(ApngRouting, ContentDecidesWhateverTheExtension) {
    const ByteBuffer in = three_frames({.level = 0});
    for (const char* ext : {"png", "webp", "gif"}) {
        auto r = compress_image(in, ext, apng_settings(100));
        ASSERT_TRUE(r.ok()) << ext << ": " << r.error();
        EXPECT_EQ(r->ext, "png");
        EXPECT_EQ(apng::is_apng(r->bytes), 3u) << ext;
    }
    auto webp = compress_image(in, "png", apng_settings(80, 0, "image/webp"));
    ASSERT_FALSE(webp.ok());
    EXPECT_EQ(webp.error(), "APNG 目前只支持保留 PNG 动画格式 / APNG output must stay PNG to preserve animation");

    ByteBuffer huge = canvas(10, 10);
    // 256 * 1024 * 1024 + 1, one byte above the limit. The added zeros follow IEND.
    huge.resize(268'435'457);
    auto big = compress_image(std::move(huge), "png", apng_settings(80));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "APNG 超过 256 MB / APNG exceeds 256 MB");

    // One column more than 4096 x 4096, which makes 16,781,312 pixels.
    const ByteBuffer wide = Builder().chunk("IHDR", ihdr(4097, 4096, 8, 6)).actl(1, 0).fctl(0, fctl_data(4097, 4096, 0, 0))
                                .chunk("IDAT", {1}).iend().bytes;
    auto limit = compress_image(wide, "png", apng_settings(80));
    ASSERT_FALSE(limit.ok());
    EXPECT_EQ(limit.error(), apng::kPixelLimitText);
}

TEST(ApngRouting, ScaledPaletteAnimationThroughCompressImage) {
    WatcherSettings s = apng_settings(80);
    s.scale = 50;
    auto r = compress_image(three_frames({.palette = true}), "png", s);
    ASSERT_TRUE(r.ok()) << r.error();
    // IHDR is the first chunk, with the width at byte 0, the height at 4 and the colour type at 9.
    // Half of 64 x 48 is 32 x 24, and type 3 shows that the output still uses a palette.
    const auto hdr = chunks_of(r->bytes)[0].data;
    EXPECT_EQ(be32(hdr, 0), 32u);
    EXPECT_EQ(be32(hdr, 4), 24u);
    EXPECT_EQ(hdr[9], 3);
}

}  // namespace
}  // namespace quorvex::engine
