/*
 * Tests the crop window's request handling and the image edit behind it. A request gets an id, its
 * window's label is derived from that id, and the answer travels from complete_crop_request
 * through a sender to the receiver the opener waits on. The edit tests follow the other path: read
 * six numbers from JSON, check them against the image, refuse animations, render the crop and
 * encode it as PNG. Images are built from literal samples, so results can be compared byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engine/codec/decode.h"
#include "lib/crop_requests.h"
#include "lib/image_edit.h"

namespace quorvex::shell {
namespace {

using engine::Layout;
using engine::PixelImage;

TEST(CropRequestId, NanosecondsAndAConsecutiveNumber) {
    // Read before the ids are made, so the time inside the first id cannot be earlier. The upper
    // bound used below is 60,000,000,000 ns, one minute.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string a = make_crop_request_id();
    const std::string b = make_crop_request_id();
    for (const std::string& id : {a, b}) {
        ASSERT_EQ(id.find_first_not_of("0123456789-"), std::string::npos) << id;
        ASSERT_EQ(std::count(id.begin(), id.end(), '-'), 1) << id;
    }
    const auto nanos = std::stoll(a.substr(0, a.find('-')));
    EXPECT_GE(nanos, now);
    EXPECT_LT(nanos - now, std::int64_t{60'000'000'000});
    // The part after the hyphen is a counter, so two ids differ even when the clock returns the
    // same value twice.
    EXPECT_EQ(std::stoull(b.substr(b.find('-') + 1)), std::stoull(a.substr(a.find('-') + 1)) + 1);

    const auto spec = crop_window_spec("5-3");
    EXPECT_EQ(spec.label, "crop-5-3");
    EXPECT_EQ(spec.page, "index.html?window=crop&request=5-3");
    EXPECT_TRUE(spec.centered && spec.resizable && spec.visible && spec.focus && spec.decorations);
    EXPECT_FALSE(spec.always_on_top || spec.transparent);
}

// The return value tells whether someone still receives the answer. It is false when the receiver
// has been destroyed, as for 1-2, and when the request has already been completed and removed, as
// for the second call with 1-1.
TEST(CropAnswer, SendTellsWhetherTheOpenerStillWaits) {
    CropRequests crops;
    auto waiting = make_crop_answer();
    auto gone = make_crop_answer();
    crops.requests.lock()->emplace("1-1", CropRequest{"/a.png", std::move(waiting.sender)});
    crops.requests.lock()->emplace("1-2", CropRequest{"/b.png", std::move(gone.sender)});
    { auto dropped = std::move(gone.receiver); }
    EXPECT_TRUE(complete_crop_request(crops, "1-1", std::string("/a-edited.png")));
    EXPECT_EQ(waiting.receiver.wait(), std::optional<std::string>("/a-edited.png"));
    EXPECT_FALSE(complete_crop_request(crops, "1-2", std::string("/b-edited.png")));
    EXPECT_FALSE(complete_crop_request(crops, "1-1", std::nullopt));  // already removed
}

// The caller's window label must be exactly "crop-" followed by the request id. A trailing blank,
// a shortened id or a longer label such as crop-7-10 is refused before a source path is given out.
TEST(CropRequestSource, OnlyTheRequestsOwnWindow) {
    CropRequests crops;
    auto answer = make_crop_answer();
    crops.requests.lock()->emplace("7-1", CropRequest{"/x/a.png", std::move(answer.sender)});
    EXPECT_EQ(crop_request_source(crops, "7-1", "crop-7-1").value(), "/x/a.png");
    for (auto [id, caller] : {std::pair{"7-1", "dropzone"}, std::pair{"7-1", "crop-7-1 "},
                              std::pair{"7-", "crop-7-1"}, std::pair{"7-1", "crop-7-10"}})
        EXPECT_EQ(crop_request_source(crops, id, caller).error(), kInvalidCropIdentityText) << id << caller;
    // Id and label agree here, but no such request is stored, so the error is a different one:
    // expired, not a wrong identity.
    EXPECT_EQ(crop_request_source(crops, "7-2", "crop-7-2").error(), kCropExpiredText);
    // A poisoned lock must still give access to the stored requests.
    crops.requests.poison();
    EXPECT_EQ(crop_request_source(crops, "7-1", "crop-7-1").value(), "/x/a.png");
}

Result<ImageEdit> read_edit(std::string_view text) { return json::read<ImageEdit>(text); }

TEST(ImageEditReader, ObjectOrArrayOfSixUnsignedIntegers) {
    // Array elements are taken in the order x, y, width, height, outputWidth, outputHeight. The
    // last one is the largest 32-bit value and has to be accepted.
    const auto a = read_edit("[1,2,3,4,5,4294967295]");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->x, 1u);
    EXPECT_EQ(a->outputWidth, 5u);
    EXPECT_EQ(a->outputHeight, 4294967295u);
    // Object keys may come in a different order, and an unknown key is ignored.
    const auto o = read_edit(R"({"outputHeight":6,"x":1,"y":2,"width":3,"height":4,"outputWidth":5,"extra":[]})");
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->y, 2u);
    EXPECT_EQ(o->height, 4u);
    EXPECT_EQ(o->outputHeight, 6u);

    // Each message needs to occur only somewhere in the error. One number too few is a length
    // error, while a seventh shows up as trailing characters.
    const std::pair<const char*, const char*> refused[] = {
        {"[1,2,3,4,5]", "invalid length 5"},
        {"[1,2,3,4,5,6,7]", "trailing characters"},
        {R"({"x":1,"y":2,"width":3,"height":4,"outputWidth":5})", "missing field `outputHeight`"},
        {R"({"x":1,"x":1,"y":2,"width":3,"height":4,"outputWidth":5,"outputHeight":6})", "duplicate field `x`"},
        {"[1.5,2,3,4,5,6]", "invalid"},
        {"[-1,2,3,4,5,6]", "invalid"},
        {"[4294967296,2,3,4,5,6]", "invalid"},
        {R"(["1",2,3,4,5,6])", "invalid type"},
        {"[null,2,3,4,5,6]", "invalid type"},
        {"7", "invalid type"},
    };
    for (auto [text, message] : refused) {
        const auto r = read_edit(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find(message), std::string::npos) << text << ": " << r.error();
    }
}

TEST(ImageEditChecks, RectangleInsideAndOutputBounded) {
    // The image is 64 x 48. At x = 63 a width of 1 ends at 64 and fits; at x = 64 it ends at 65
    // and does not. Output may have 8000 * 8000 = 64,000,000 pixels, but 16384 * 3907 = 64,012,288
    // is too many, and a side of 16385 is too long whatever the area. In 32 bits 1 + 4294967295
    // would wrap to 0 and seem to fit, so the sum must not wrap.
    struct Case {
        ImageEdit edit;
        bool fits;
    } cases[] = {
        {{63, 0, 1, 1, 1, 1}, true},           {{64, 0, 1, 1, 1, 1}, false},
        {{10, 0, 54, 1, 1, 1}, true},          {{10, 0, 55, 1, 1, 1}, false},
        {{0, 47, 1, 1, 1, 1}, true},           {{0, 48, 1, 1, 1, 1}, false},
        {{0, 0, 0, 1, 1, 1}, false},           {{0, 0, 1, 0, 1, 1}, false},
        {{0, 0, 1, 1, 0, 1}, false},           {{0, 0, 1, 1, 1, 0}, false},
        {{0, 0, 1, 1, 8000, 8000}, true},      {{0, 0, 1, 1, 8000, 8001}, false},
        {{0, 0, 1, 1, 16384, 3906}, true},     {{0, 0, 1, 1, 16384, 3907}, false},
        {{0, 0, 1, 1, 16385, 1}, false},       {{1, 0, 4294967295u, 1, 1, 1}, false},
        {{4294967295u, 4294967295u, 1, 1, 1, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit_fits(c.edit, 64, 48), c.fits)
            << c.edit.x << "," << c.edit.y << "," << c.edit.width << "," << c.edit.height << " -> "
            << c.edit.outputWidth << "x" << c.edit.outputHeight;
}

TEST(ImageEditNames, StemAndLastComponent) {
    // Only the last extension is cut off. A leading dot does not start an extension, so .hidden is
    // a whole stem. Invalid UTF-8 and ".." give no usable stem and become "image".
    const std::pair<const char*, const char*> stems[] = {
        {"/a/photo.jpg", "photo-edited.png"}, {"/a/archive.tar.gz", "archive.tar-edited.png"},
        {"/a/noext", "noext-edited.png"},     {"/a/.hidden", ".hidden-edited.png"},
        {"/a/\xff\xfe.png", "image-edited.png"}, {"/a/..", "image-edited.png"},
    };
    for (auto [path, name] : stems) EXPECT_EQ(edited_file_name(path), name) << path;

    // A trailing slash or "." is skipped to reach the name before it, while a path ending in ".."
    // has no name and gives an empty string.
    const std::pair<const char*, const char*> names[] = {
        {"/a/b.png", "b.png"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"b.png", "b.png"}, {"./b", "b"},
        {"/a/..", ""},         {"/", ""},      {"", ""},        {".", ""},          {"..", ""},
    };
    for (auto [path, name] : names) EXPECT_EQ(last_path_name(path), name) << path;
}

// The six-byte GIF signature is enough, even for a GIF with no further content. The text acTL
// counts anywhere in the data and in this exact case, so a PNG that merely mentions it is refused
// as well.
TEST(ImageEditAnimation, GifsAnimatedWebpAndAnyActl) {
    auto bytes = [](std::string_view s) {
        return engine::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(refused_as_animation(bytes("GIF87a....")));
    EXPECT_TRUE(refused_as_animation(bytes("GIF89a")));
    EXPECT_TRUE(refused_as_animation(bytes("\x89PNG and later acTL in a comment")));
    EXPECT_TRUE(refused_as_animation(bytes("acTL")));
    EXPECT_FALSE(refused_as_animation(bytes("acT")));
    EXPECT_FALSE(refused_as_animation(bytes("GIF8")));
    EXPECT_FALSE(refused_as_animation(bytes("\xff\xd8\xff a jpeg actl ACTL")));
    // The length 24 is given because the literal contains NUL bytes, which would otherwise end it
    // early. The byte at offset 20 holds the VP8X flags, and the value 2 is the animation bit.
    const std::string webp = std::string("RIFF\x1a\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0", 24) + std::string(10, '\0');
    EXPECT_TRUE(refused_as_animation(bytes(webp)));
}

PixelImage image(Layout layout, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
    return PixelImage{w, h, layout, std::move(data)};
}

// Copies the samples in the machine's own byte order, the form in which the 16-bit images below
// hold their data.
std::vector<std::uint8_t> u16_samples(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> out(values.size() * 2);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// (bit depth, colour type) of an encoded PNG.
std::pair<int, int> depth_and_type(const std::vector<std::uint8_t>& png) { return {png[24], png[25]}; }

TEST(PngKeepingLayout, GreyAlphaAndSixteenBitSurviveARoundTrip) {
    const PixelImage cases[] = {
        image(Layout::L8, 3, 2, {0, 50, 100, 150, 200, 255}),
        image(Layout::LA8, 2, 2, {10, 0, 20, 128, 30, 200, 40, 255}),
        image(Layout::RGB8, 2, 1, {1, 2, 3, 4, 5, 6}),
        image(Layout::RGBA8, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
        image(Layout::L16, 2, 1, u16_samples({0x0102, 0xFFFE})),
        image(Layout::LA16, 1, 1, u16_samples({0x1234, 0x8001})),
        image(Layout::RGB16, 1, 1, u16_samples({1, 256, 65535})),
        image(Layout::RGBA16, 1, 1, u16_samples({7, 8, 9, 0x7FFF})),
    };
    // Pairs of bit depth and PNG colour type: 0 is grey, 2 RGB, 4 grey with alpha and 6 RGBA. They
    // sit at offsets 24 and 25, after the 8-byte signature, the 8-byte chunk header and 8 bytes of
    // width and height.
    const std::pair<int, int> expected[] = {{8, 0}, {8, 4}, {8, 2}, {8, 6}, {16, 0}, {16, 4}, {16, 2}, {16, 6}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto png = encode_png_keeping_layout(cases[i]);
        ASSERT_TRUE(png.ok()) << png.error();
        EXPECT_EQ(depth_and_type(*png), expected[i]) << i;
        const auto back = engine::decode_image_bytes(*png);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->layout, cases[i].layout) << i;
        EXPECT_EQ(back->data, cases[i].data) << i;
    }
}

TEST(PngKeepingLayout, FloatsBecomeSixteenBitSamples) {
    const float samples[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::nanf("")};
    std::vector<std::uint8_t> data(sizeof samples);
    std::memcpy(data.data(), samples, sizeof samples);
    const auto png = encode_png_keeping_layout(image(Layout::RGB32F, 2, 1, data));
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(depth_and_type(*png), (std::pair{16, 2}));
    const auto back = engine::decode_image_bytes(*png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->layout, Layout::RGB16);
    // Samples are clamped to 0..1 and scaled by 65535 with rounding: 0.5 gives 32767.5 and so
    // 32768, 2.0 becomes 65535, and both -1.0 and NaN become 0.
    EXPECT_EQ(back->data, u16_samples({0, 32768, 65535, 65535, 0, 0}));
}

TEST(ImageEditRender, UnscaledCropsKeepPixelsAndScaledOnesKeepChannels) {
    // 4 x 2 grey+alpha, 16-bit: the crop of the right half comes back sample for sample.
    const auto src = image(Layout::LA16, 4, 2, u16_samples({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // With equal crop and output sizes nothing is resampled. Columns 2 and 3 hold samples 5 to 8
    // in the first row and 13 to 16 in the second.
    const auto crop = render_image_edit(src, {2, 0, 2, 2, 2, 2});
    ASSERT_TRUE(crop.ok()) << crop.error();
    EXPECT_EQ(crop->layout, Layout::LA16);
    EXPECT_EQ(crop->data, u16_samples({5, 6, 7, 8, 13, 14, 15, 16}));

    const auto grey = image(Layout::L8, 2, 2, {0, 255, 255, 0});
    const auto scaled = render_image_edit(grey, {0, 0, 2, 2, 5, 3});
    ASSERT_TRUE(scaled.ok()) << scaled.error();
    EXPECT_EQ(scaled->layout, Layout::L8);
    // One byte for each of the 5 * 3 pixels: scaling does not turn grey into RGB.
    EXPECT_EQ(scaled->data.size(), 15u);
    const auto alpha = render_image_edit(src, {0, 0, 4, 2, 8, 8});
    ASSERT_TRUE(alpha.ok()) << alpha.error();
    // Scaling keeps the alpha channel but reduces 16-bit samples to 8 bits, so the data is 8 * 8
    // pixels of 2 bytes, 128 in all.
    EXPECT_EQ(alpha->layout, Layout::LA8);
    EXPECT_EQ(alpha->data.size(), 128u);
}

}  // namespace
}  // namespace quorvex::shell
