// JPEG to JPEG, WebP or AVIF in the manual path streams rows from the decoder to the encoder;
// whatever route a file takes, the answer must be the bytes of encoding the whole decoded
// image.
#include <avif/avif.h>
#include <gtest/gtest.h>

#include <array>

#include "encode_support.h"
#include "engine/codec/decode.h"
#include "engine/codec/avif_rows.h"
#include "engine/codec/avif_setup.h"
#include "engine/codec/encode.h"
#include "engine/codec/jpeg_read.h"
#include "engine/codec/jpeg_recompress.h"
#include "engine/codec/webp_rows.h"
#include "engine/codec/sink.h"
#include "engine/compress/compress.h"
#include "engine/compress/streamed.h"
#include "engine/compress/still.h"
#include "engine/compress/target_search.h"
#include "common/cancel.h"
#include "image_fixtures.h"

namespace quorvex::engine {
namespace {

using quorvex::testing::ByteVec;

// Converted to RGB8 because the tests index three bytes per pixel, for example when they take the
// green channel for a grey copy.
PixelImage rgb_plasma(std::uint32_t w, std::uint32_t h) { return to_rgb8(testing::plasma(w, h)); }

// Gives the segment's payload alone: the six-byte Exif identifier with its two zero bytes, then
// the TIFF block. The marker and length are not part of it.
ByteVec exif_app1(int orientation) {
    ByteVec app1 = {'E', 'x', 'i', 'f', 0, 0};
    const ByteVec tiff = quorvex::testing::exif_tiff(orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    return app1;
}

// `scale` is a percentage, so 100 keeps the size and 50 halves the sides. With `prevent` set, an
// encode that comes out no smaller yields the input instead.
WatcherSettings manual(std::uint8_t quality, const char* format, double scale = 100, bool prevent = false) {
    WatcherSettings s;
    s.mode = "manual";
    s.quality = quality;
    s.format = format;
    s.scale = scale;
    s.preventLarger = prevent;
    return s;
}

// What the manual path must answer: the whole image decoded, resized and encoded.
ByteBuffer whole_decode(const ByteVec& input, const WatcherSettings& s, const std::string& ext) {
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failure is
    // recorded but does not stop the function, so give it inputs that decode.
    auto img = decode_image_bytes(input);
    EXPECT_TRUE(img.ok()) << img.error();
    const auto [tw, th] = resize_target(img->width, img->height, resize_fields(s));
    auto resized = resize_image(std::move(*img), tw, th);
    EXPECT_TRUE(resized.ok());
    auto out = encode_image(*resized, ext, s.quality);
    EXPECT_TRUE(out.ok()) << out.error();
    return *out;
}

// Runs the route itself and looks at the outer optional alone: empty means the route leaves the
// file to the whole decode. A truncated or cancelled file still counts as taken, with its error in
// the inner Result. The quality check for WebP stands here because the conversion gets no quality,
// and 100 means lossless.
bool takes_rows(const std::string& ext, const ByteVec& input, const WatcherSettings& s) {
    if (ext == "avif") return jpeg_to_avif_yuv(input, resize_fields(s)).has_value();
    if (ext == "webp") return s.quality < 100 && jpeg_to_webp_yuv(input, resize_fields(s)).has_value();
    return recompress_jpeg_rows(input, resize_fields(s), s.quality).has_value();
}

TEST(JpegRows, AnswerTheBytesOfTheWholeDecodeOnEveryRoute) {
    const PixelImage colour = rgb_plasma(203, 77);  // sides that are no multiple of 8 or 16
    const ByteVec plain = quorvex::testing::make_jpeg(colour, std::nullopt, 90);
    // One byte per pixel: the 46893 RGB bytes of 203 x 77 become 15631 grey ones, each the green
    // value of its pixel.
    PixelImage grey{colour.width, colour.height, Layout::L8, ByteVec(colour.data.size() / 3)};
    for (std::size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = colour.data[i * 3 + 1];
    ByteVec truncated = plain;
    truncated.resize(plain.size() * 2 / 3);  // refused on both routes, not filled in grey
    // Orientation 6 is a quarter turn: rows of the output are columns of the file, so they cannot
    // be passed on in the order they are decoded.
    const ByteVec turned = quorvex::testing::make_jpeg(colour, exif_app1(6), 90);
    const ByteVec grey_jpeg = quorvex::testing::make_jpeg(grey, std::nullopt, 90);
    struct Case {
        const char* name;
        ByteVec input;
        WatcherSettings settings;
        const char* ext;
        bool rows;  // taken without the whole decode
        // Set where the route takes the file but must end in an error. `rows` stays true for
        // these, since a refusal and a failure are different answers.
        bool cut = false;
    };
    const Case cases[] = {
        {"colour, format keep", plain, manual(80, "keep"), "jpg", true},
        {"colour, format jpeg, quality 1", plain, manual(1, "image/jpeg"), "jpg", true},
        {"orientation 1", quorvex::testing::make_jpeg(colour, exif_app1(1), 90), manual(70, "keep"), "jpg", true},
        {"truncated", truncated, manual(80, "keep"), "jpg", true, true},
        {"orientation 6 turns the image", turned, manual(80, "keep"), "jpg", false},
        {"grey", grey_jpeg, manual(80, "keep"), "jpg", false},
        {"scaled to half", plain, manual(80, "keep", 50), "jpg", false},
        {"avif, quality 80", plain, manual(80, "image/avif"), "avif", true},
        {"avif, quality 1", plain, manual(1, "image/avif"), "avif", true},
        {"avif, quality 100", plain, manual(100, "image/avif"), "avif", true},
        {"avif, truncated", truncated, manual(80, "image/avif"), "avif", true, true},
        {"avif, orientation 6", turned, manual(80, "image/avif"), "avif", false},
        {"avif, grey", grey_jpeg, manual(80, "image/avif"), "avif", false},
        {"avif, scaled to half", plain, manual(80, "image/avif", 50), "avif", false},
        {"webp, quality 80", plain, manual(80, "image/webp"), "webp", true},
        {"webp, quality 1", plain, manual(1, "image/webp"), "webp", true},
        {"webp, quality 100 is lossless", plain, manual(100, "image/webp"), "webp", false},
        {"webp, truncated", truncated, manual(80, "image/webp"), "webp", true, true},
        {"webp, orientation 6", turned, manual(80, "image/webp"), "webp", false},
        {"webp, grey", grey_jpeg, manual(80, "image/webp"), "webp", false},
        {"webp, scaled to half", plain, manual(80, "image/webp", 50), "webp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked apart from the bytes, because a route that wrongly refused a file would fall
        // back to the whole decode and still give equal bytes.
        EXPECT_EQ(takes_rows(c.ext, c.input, c.settings), c.rows);
        auto r = compress_raster(c.input, "jpg", c.settings);
        // A cut file has no bytes to compare. Both roads are held to the same constant, so they
        // cannot drift apart in their texts.
        if (c.cut) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), kJpegTruncatedText);
            auto whole = decode_image_bytes(c.input);
            ASSERT_FALSE(whole.ok());
            EXPECT_EQ(whole.error(), kJpegTruncatedText);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->ext, c.ext);
        EXPECT_EQ(r->bytes, whole_decode(c.input, c.settings, c.ext));
    }
}

// The row route converts RGB to YUV itself; every colour must get libavif's own values, by
// eights and by the pixel. A row goes in pieces of 253 and 3 so that both meet in one row.
TEST(JpegRows, AvifColourConversionGivesLibavifsValuesForEveryColour) {
    // `narrow` is told to go pixel by pixel, while `wide` picks its own way from the CPU. On a
    // machine without AVX2 both take the pixel path and the next check expects exactly that.
    const avif::Rgb444 narrow(false), wide;
    EXPECT_TRUE(wide.wide() == bool(__builtin_cpu_supports("avx2")));
    // One image holds every colour of a single red value, with green as the row and blue as the
    // column. In 4:4:4 each pixel keeps its own chroma samples, so nothing is averaged and pixels
    // compare one to one.
    avifImage* image = avifImageCreate(256, 256, 8, AVIF_PIXEL_FORMAT_YUV444);
    ASSERT_NE(image, nullptr);
    std::vector<std::uint8_t> rgba(256 * 256 * 4), rgb(256 * 3);
    std::array<std::vector<std::uint8_t>, 3> ours;
    for (auto& p : ours) p.resize(256);
    int mismatches = 0;
    // 256 images of 65536 pixels cover all 16777216 colours. The loop ends early once a mismatch
    // has been reported.
    for (int r = 0; r < 256 && mismatches == 0; ++r) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // Green 2 and blue 3 land at (2 * 256 + 3) * 4 = byte 2060. The cast keeps the
                // index arithmetic in size_t.
                std::uint8_t* px = &rgba[(std::size_t(g) * 256 + b) * 4];
                px[0] = static_cast<std::uint8_t>(r);
                px[1] = static_cast<std::uint8_t>(g);
                px[2] = static_cast<std::uint8_t>(b);
                px[3] = 255;
            }
        avifRGBImage src;
        avifRGBImageSetDefaults(&src, image);
        src.format = AVIF_RGB_FORMAT_RGBA;
        src.depth = 8;
        src.pixels = rgba.data();
        src.rowBytes = 256 * 4;
        ASSERT_EQ(avifImageRGBToYUV(image, &src), AVIF_RESULT_OK);
        for (int g = 0; g < 256 && mismatches == 0; ++g) {
            for (int b = 0; b < 256; ++b) {
                // Rebuilds row g of the image above as packed RGB, without the alpha byte, since
                // the converter is called with a step of 3 bytes per pixel.
                rgb[b * 3] = static_cast<std::uint8_t>(r);
                rgb[b * 3 + 1] = static_cast<std::uint8_t>(g);
                rgb[b * 3 + 2] = static_cast<std::uint8_t>(b);
            }
            for (const avif::Rgb444* convert : {&narrow, &wide}) {
                // 253 is 31 eights and 5 pixels over, so the first call meets both the eights and
                // their remainder. The second call has 3 pixels, too few for an eight, and starts
                // 759 bytes into the row but 253 into each plane.
                convert->row(rgb.data(), 3, 253, ours[0].data(), ours[1].data(), ours[2].data());
                convert->row(rgb.data() + 253 * 3, 3, 3, ours[0].data() + 253, ours[1].data() + 253,
                             ours[2].data() + 253);
                for (int c = 0; c < 3; ++c) {
                    // The stride comes from libavif, as its rows may be padded beyond 256 bytes.
                    const std::uint8_t* lib = image->yuvPlanes[c] + std::size_t(g) * image->yuvRowBytes[c];
                    for (int b = 0; b < 256; ++b) {
                        if (ours[c][b] == lib[b]) continue;
                        ADD_FAILURE() << (convert->wide() ? "by eights" : "by the pixel") << ": rgb " << r << ","
                                      << g << "," << b << " plane " << c << ": " << int(ours[c][b]) << " against "
                                      << int(lib[b]);
                        // Leaves the innermost loop alone. The other planes and the other
                        // converter still finish this row, then the conditions on g and r end the
                        // test, so a broken conversion reports a handful of colours and not
                        // millions.
                        if (++mismatches > 5) break;
                    }
                }
            }
        }
    }
    avifImageDestroy(image);
}

TEST(JpegRows, KeepTheInputUnderPreventLargerAndFailAsTheDecoderDoes) {
    // Encoded at quality 30 so that quality 100 cannot make it smaller and quality 10 can. Both
    // halves of the loop below lean on this.
    const ByteVec small = quorvex::testing::make_jpeg(rgb_plasma(64, 48), std::nullopt, 30);
    // A frame header that claims a zero height: the texts of both routes agree.
    ByteVec broken = small;
    // Starts after the two SOI bytes and looks for the baseline frame marker FF C0. From there
    // come two length bytes, one precision byte and then the height, high byte first, at i + 5 and
    // i + 6. The bound keeps those writes inside the buffer.
    for (std::size_t i = 2; i + 9 < broken.size(); ++i) {
        if (broken[i] == 0xFF && broken[i + 1] == 0xC0) {
            broken[i + 5] = 0;
            broken[i + 6] = 0;
            break;
        }
    }
    // Taken once as the reference text, which each output format must repeat.
    auto decoded = decode_image_bytes(broken);
    ASSERT_FALSE(decoded.ok());
    for (const auto& [format, ext] :
         {std::pair{"keep", "jpeg"}, std::pair{"image/avif", "avif"}, std::pair{"image/webp", "webp"}}) {
        SCOPED_TRACE(format);
        // When the input is kept, its extension must be kept with it: the answer is still a JPEG
        // named "jpeg", even where AVIF or WebP was asked for.
        auto kept = compress_raster(small, "jpeg", manual(100, format, 100, true));
        ASSERT_TRUE(kept.ok()) << kept.error();
        EXPECT_EQ(kept->bytes, small);
        EXPECT_EQ(kept->ext, "jpeg");

        auto smaller = compress_raster(small, "jpeg", manual(10, format, 100, true));
        ASSERT_TRUE(smaller.ok());
        EXPECT_LT(smaller->bytes.size(), small.size());
        // "keep" passes on the caller's spelling, "jpeg" and not "jpg", while the other formats
        // name their own extension.
        EXPECT_EQ(smaller->ext, ext);

        auto failed = compress_raster(broken, "jpg", manual(80, format));
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), decoded.error());
    }
}

TEST(JpegRows, StopWhenTheirWorkIsCalledOff) {
    const ByteVec photo = quorvex::testing::make_jpeg(rgb_plasma(640, 480), std::nullopt, 90);
    // Filled before the flag is in force, so the preparation itself runs to its end and the loop
    // below sees the encode alone being stopped.
    std::vector<PreparedJpegRows> ahead;
    for (const ByteVec& input : {photo, quorvex::testing::make_jpeg(rgb_plasma(1030, 1025), std::nullopt, 90)})
        ahead.push_back(*prepare_jpeg_rows(input));
    cancel::Flag flag;
    flag.raise();
    {
        // The flag counts for work done while this scope lives. The closing brace ends that, and
        // the same call succeeds afterwards though the flag is still raised.
        const cancel::Scope scope(&flag);
        auto rows = recompress_jpeg_rows(photo, resize_fields(manual(80, "keep")), 80);
        // Being called off is a result of the route, not a refusal. An empty optional would mean
        // the file is left to the whole decode, which is work nobody wants any more.
        ASSERT_TRUE(rows.has_value());
        ASSERT_FALSE(rows->ok());
        EXPECT_EQ(rows->error(), cancel::kCancelledText);
        auto webp = compress_raster(photo, "jpg", manual(80, "image/webp"));
        ASSERT_FALSE(webp.ok());
        EXPECT_EQ(webp.error(), cancel::kCancelledText);
        // The WebP and AVIF routes stop reading rows too, before any encoder starts.
        auto webp_rows = jpeg_to_webp_yuv(photo, resize_fields(manual(80, "image/webp")));
        ASSERT_TRUE(webp_rows.has_value());
        ASSERT_FALSE(webp_rows->ok());
        EXPECT_EQ(webp_rows->error(), cancel::kCancelledText);
        auto avif_rows = jpeg_to_avif_yuv(photo, resize_fields(manual(80, "image/avif")));
        ASSERT_TRUE(avif_rows.has_value());
        ASSERT_FALSE(avif_rows->ok());
        EXPECT_EQ(avif_rows->error(), cancel::kCancelledText);
        // Rows prepared ahead, small and large enough for strips on several threads.
        for (const auto& prepared : ahead) {
            // Must outlive the call below, as the prepared rows are on offer while this object
            // exists. The input is the rows' own source, because rows are used for the bytes they
            // were made from.
            const PreparedJpegUse use(&prepared);
            auto from_prepared = recompress_jpeg_rows(prepared.source, resize_fields(manual(80, "keep")), 80);
            ASSERT_TRUE(from_prepared.has_value());
            ASSERT_FALSE(from_prepared->ok());
            EXPECT_EQ(from_prepared->error(), cancel::kCancelledText);
        }

        // Each attempt of a size search is a whole encode: none starts once called off.
        SearchContext ctx;
        // The context holds plain pointers to the settings and the photo, so both must outlive it.
        // That is why `base` is a named variable and not a temporary.
        const WatcherSettings base = manual(80, "keep");
        ctx.base = &base;
        ctx.input = &photo;
        ctx.ext = "jpg";
        auto attempt = compress_at_quality(ctx, 40);
        ASSERT_FALSE(attempt.ok());
        EXPECT_EQ(attempt.error(), cancel::kCancelledText);
    }
    // Outside the scope the same calls run to the end.
    auto rows = recompress_jpeg_rows(photo, resize_fields(manual(80, "keep")), 80);
    ASSERT_TRUE(rows.has_value());
    ASSERT_TRUE(rows->ok()) << rows->error();
    // The first star opens the optional, the second the Result. Both were asserted just above.
    EXPECT_EQ(**rows, whole_decode(photo, manual(80, "keep"), "jpg"));
}

TEST(JpegRows, EncodeRowsPreparedAheadOnlyForTheirOwnBytesAtTheirOwnSize) {
    const ByteVec photo = quorvex::testing::make_jpeg(rgb_plasma(203, 77), std::nullopt, 90);
    auto prepared = prepare_jpeg_rows(photo);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(std::pair(prepared->width, prepared->height), std::pair(203u, 77u));
    // Rows that differ from the decode's show whether they were used.
    PreparedJpegRows marked = *prepared;
    // A step of 7 shares no factor with the 3 channels, so the marks fall on red, green and blue
    // in turn. Each one shifts its byte by 64, enough to show in the encoded bytes at quality 80.
    for (std::size_t i = 0; i < marked.rgb.size(); i += 7) marked.rgb[i] ^= 0x40;
    ByteVec other = photo;
    // Rows matched by width and height alone would pass for this input too, so the case below
    // proves that the content is compared.
    other[other.size() / 2] ^= 0x01;  // the same size, other content

    const WatcherSettings keep = manual(80, "keep");
    const WatcherSettings smaller = manual(80, "keep", 50);
    // Recompresses on the row route and hands back an empty buffer if that fails, after recording
    // the failure. Whether prepared rows are used depends on the PreparedJpegUse alive around the
    // call.
    auto plain = [](const ByteVec& in, const WatcherSettings& s) {
        auto r = recompress_jpeg_rows(in, resize_fields(s), s.quality);
        EXPECT_TRUE(r.has_value() && r->ok());
        return r.has_value() && r->ok() ? **r : ByteBuffer();
    };
    struct Case {
        const char* name;
        const PreparedJpegRows* rows;
        const ByteVec* input;
        const WatcherSettings* settings;
        // Whether the rows on offer must be the ones encoded. It can be seen for the marked rows,
        // since the unmarked ones give the same bytes either way.
        bool used;
    };
    const Case cases[] = {
        {"the decode's rows", &*prepared, &photo, &keep, true},
        {"marked rows for their bytes", &marked, &photo, &keep, true},
        {"marked rows for other bytes of the same size", &marked, &other, &keep, false},
        {"marked rows for a size the resize changes", &marked, &photo, &smaller, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked out before any rows are on offer, so it cannot be coloured by them. The half-size
        // case is not taken by the row route and gets its reference from the whole decode.
        const ByteBuffer fresh = takes_rows("jpg", *c.input, *c.settings) ? plain(*c.input, *c.settings)
                                                                           : whole_decode(*c.input, *c.settings, "jpg");
        // The lambda confines the use to this one call: it ends on return, before the checks and
        // the next case.
        auto out = [&] {
            const PreparedJpegUse use(c.rows);
            return compress_raster(*c.input, "jpg", *c.settings);
        }();
        ASSERT_TRUE(out.ok()) << out.error();
        // Different bytes are the proof that marked rows were taken, and equal bytes that they
        // were ignored and the input decoded afresh.
        if (c.rows == &marked && c.used) EXPECT_NE(out->bytes, fresh);
        else EXPECT_EQ(out->bytes, fresh);
    }
    // Outside the use the marked rows are nothing to the recompression.
    EXPECT_EQ(plain(photo, keep), whole_decode(photo, keep, "jpg"));
    // The second operand builds its use inside the lambda, so the first `plain` call runs without
    // prepared rows whichever operand is evaluated first.
    EXPECT_EQ(plain(photo, keep), [&] {
        const PreparedJpegUse use(&*prepared);
        return plain(photo, keep);
    }());

    // A photo large enough for the rows to be transformed in strips on several threads:
    // sides that are no multiple of 8, so that the last strip pads the bottom.
    for (const auto [w, h] : {std::pair(1203u, 877u), std::pair(1030u, 1025u)}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const ByteVec large = quorvex::testing::make_jpeg(rgb_plasma(w, h), std::nullopt, 90);
        auto rows = prepare_jpeg_rows(large);
        ASSERT_TRUE(rows.has_value());
        PreparedJpegRows marked = *rows;
        // Eight rows of three bytes a pixel: for 1203 wide that is the last 28872 bytes. They
        // cover the partly filled bottom blocks, as 877 is 109 eights and 5 rows, and 1025 is 128
        // eights and 1 row. A flip of 128 is large enough to show even at quality 1.
        for (std::size_t i = marked.rgb.size() - std::size_t(w) * 3 * 8; i < marked.rgb.size(); ++i)
            marked.rgb[i] ^= 0x80;  // the last strip's last rows
        for (std::uint8_t q : {1, 60, 100}) {
            const ByteBuffer fresh = plain(large, manual(q, "keep"));
            {
                // In a block of its own so that this use is over before the marked rows are put on
                // offer.
                const PreparedJpegUse use(&*rows);
                EXPECT_EQ(plain(large, manual(q, "keep")), fresh) << int(q);
            }
            const PreparedJpegUse use(&marked);
            EXPECT_NE(plain(large, manual(q, "keep")), fresh) << int(q);
        }
    }

    // What the rows road leaves to the whole decode is not prepared.
    PixelImage grey{77, 40, Layout::L8, ByteVec(77 * 40, 90)};
    // Each is refused for a different reason: a single channel, a turn, and a file that is no
    // JPEG.
    EXPECT_FALSE(prepare_jpeg_rows(quorvex::testing::make_jpeg(grey, std::nullopt, 90)).has_value());
    EXPECT_FALSE(prepare_jpeg_rows(quorvex::testing::make_jpeg(rgb_plasma(40, 30), exif_app1(6), 90)).has_value());
    EXPECT_FALSE(prepare_jpeg_rows(quorvex::testing::make_png(rgb_plasma(40, 30))).has_value());
}

// A source that hands out at most `cap` bytes a read, and fails at `fail_at` when set.
class TrickleSource final : public ByteSource {
public:
    // Keeps a reference to `bytes`, so the vector must outlive the source. The default `fail_at`
    // lies beyond any real offset and so never fails.
    TrickleSource(const ByteVec& bytes, std::size_t cap, std::uint64_t fail_at = UINT64_MAX)
        : bytes_(bytes), cap_(cap), fail_at_(fail_at) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        // Judged by what was asked for, not by what `cap` would let through: with `fail_at` 100, a
        // read of 20 at offset 90 fails even if the cap is 5.
        if (offset + n > fail_at_) return err("the disk went away");
        MemorySource all(bytes_);
        // A short count here does not mean the end of the data, so a reader that took it for one
        // would cut the file off. That is what the small caps are for.
        return all.read_at(offset, dst, std::min(n, cap_));
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    const ByteVec& bytes_;
    std::size_t cap_;
    std::uint64_t fail_at_;
};

class VectorSink final : public ByteSink {
public:
    // `fail_after` is the number of bytes the sink will hold, and by default there is no limit in
    // practice.
    explicit VectorSink(std::size_t fail_after = SIZE_MAX) : fail_after_(fail_after) {}
    Result<void> write(Bytes b) override {
        // A write that would pass the limit is refused whole: nothing of it is stored and it is
        // not counted.
        if (bytes.size() + b.size() > fail_after_) return err("No space left on device (os error 28)");
        bytes.insert(bytes.end(), b.begin(), b.end());
        ++writes;
        return {};
    }
    // Drops what was written but leaves `writes` alone, so that count runs over the sink's whole
    // life.
    Result<void> restart() override {
        bytes.clear();
        ++restarts;
        return {};
    }
    ByteVec bytes;
    int writes = 0;
    int restarts = 0;

private:
    std::size_t fail_after_;
};

// Segments put right after SOI, before the writer's own.
ByteVec with_segments(const ByteVec& jpeg, const std::vector<std::pair<std::uint8_t, ByteVec>>& segments) {
    ByteVec out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& [marker, payload] : segments) {
        // The length field counts its own two bytes but not the marker, high byte first: a payload
        // of 65000 gives 65002, written FD EA. Sixteen bits limit a payload to 65533 bytes.
        const std::size_t len = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len & 0xFF)});
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// After the identifier and its zero come the chunk's number and the count of chunks, here 1 of 1.
// The profile must therefore fit one segment, at most 65519 bytes.
ByteVec icc_app2(const ByteVec& profile) {
    ByteVec p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    p.insert(p.end(), profile.begin(), profile.end());
    return p;
}

// The WebP route imports a strip of rows at a time into the picture: every size, odd sides
// and a last strip of one row among them, and the larger strips of a photo with a colour
// profile, must give the bytes of importing the whole image.
TEST(JpegRows, WebpStripsGiveTheBytesOfTheWholeImport) {
    // Read from the system's colour files, so the test depends on that profile being installed.
    const ByteVec adobe = quorvex::testing::read_file("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    struct Case {
        std::uint32_t w, h;
        bool profile;
    };
    // WebP halves the chroma planes in both directions, so odd sides leave a last row or column
    // without a partner. The single-pixel sides have nothing but that edge.
    const Case cases[] = {{1, 1, false},   {2, 1, false},   {1, 2, false},    {3, 3, false},   {17, 16, false},
                          {31, 33, false}, {640, 34, false}, {301, 259, true}, {64, 129, true}, {90, 256, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + (c.profile ? ", Adobe RGB" : ""));
        ByteVec input = quorvex::testing::make_jpeg(rgb_plasma(c.w, c.h), std::nullopt, 90);
        if (c.profile) input = with_segments(input, {{0xE2, icc_app2(adobe)}});
        const WatcherSettings s = manual(75, "image/webp");
        // Without this, a refused file would take the whole decode and the comparison below would
        // hold the reference against itself.
        ASSERT_TRUE(takes_rows("webp", input, s));
        auto r = compress_raster(input, "jpg", s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->bytes, whole_decode(input, s, "webp"));
    }
}

TEST(JpegRows, StreamedFromASourceIntoASinkGiveTheBytesAndTextsOfTheRowRoad) {
    const PixelImage colour = rgb_plasma(203, 77);
    const ByteVec plain = quorvex::testing::make_jpeg(colour, std::nullopt, 90);
    // Larger than a piece of the reader and of the writer.
    const ByteVec large = quorvex::testing::make_jpeg(rgb_plasma(1203, 877), std::nullopt, 95);
    const ByteVec adobe = with_segments(
        plain, {{0xE2, icc_app2(quorvex::testing::read_file("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"))}});
    // A header longer than a piece: a kept APP1 and a skipped APP13 that each cross one.
    const ByteVec long_header =
        with_segments(plain, {{0xE1, ByteVec(65000, 'x')}, {0xED, ByteVec(65000, 'y')}, {0xED, ByteVec(300, 'z')}});
    ByteVec truncated = large;
    truncated.resize(large.size() / 2);
    ByteVec header_only = plain;
    header_only.resize(700);
    ByteVec zero_height = plain;
    for (std::size_t i = 2; i + 9 < zero_height.size(); ++i) {
        if (zero_height[i] == 0xFF && zero_height[i + 1] == 0xC0) {
            zero_height[i + 5] = zero_height[i + 6] = 0;
            break;
        }
    }
    PixelImage grey{colour.width, colour.height, Layout::L8, ByteVec(colour.data.size() / 3, 90)};
    // No expected outcome is listed: the in-memory row route answers for each case, be it a
    // refusal, an error text or bytes, and the stream must answer the same.
    struct Case {
        const char* name;
        ByteVec input;
        WatcherSettings settings;
    };
    const Case cases[] = {
        {"plain", plain, manual(80, "keep")},
        {"large, quality 1", large, manual(1, "keep")},
        {"large, quality 100", large, manual(100, "keep")},
        {"an Adobe RGB profile", adobe, manual(80, "keep")},
        {"a header longer than a piece", long_header, manual(80, "keep")},
        {"cut short in the scan", truncated, manual(80, "keep")},
        {"cut short in the header", header_only, manual(80, "keep")},
        {"a frame header with no height", zero_height, manual(80, "keep")},
        {"orientation 6", quorvex::testing::make_jpeg(colour, exif_app1(6), 90), manual(80, "keep")},
        {"grey", quorvex::testing::make_jpeg(grey, std::nullopt, 90), manual(80, "keep")},
        {"scaled to half", plain, manual(80, "keep", 50)},
        {"a PNG", quorvex::testing::make_png(colour), manual(80, "keep")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = recompress_jpeg_rows(c.input, resize_fields(c.settings), c.settings.quality);
        // The first cap is above any request and leaves reads whole. The second, a prime, makes
        // them short and lets them end at uneven places in markers, segments and scan data.
        for (std::size_t cap : {std::size_t{1} << 30, std::size_t{997}}) {
            SCOPED_TRACE(cap);
            TrickleSource in(c.input, cap);
            VectorSink out;
            const auto streamed = recompress_jpeg_stream(in, out, resize_fields(c.settings), c.settings.quality);
            ASSERT_EQ(streamed.has_value(), rows.has_value());
            if (!rows) {
                // A refusal must come before the first write, so that a caller can still turn to
                // another route with the same sink.
                EXPECT_TRUE(out.bytes.empty());
                continue;
            }
            ASSERT_EQ(streamed->ok(), rows->ok());
            // On an error the texts must agree. What the sink holds by then is not checked, since
            // part of the output may already have gone out.
            if (!rows->ok()) {
                EXPECT_EQ(streamed->error(), rows->error());
                continue;
            }
            EXPECT_EQ(out.bytes, **rows);
            // The size and dimensions are reported by the stream itself, so they are held against
            // the bytes in the sink and against a fresh reading of their header.
            EXPECT_EQ(streamed->value().size, out.bytes.size());
            auto size = image_dimensions(out.bytes);
            ASSERT_TRUE(size.ok());
            EXPECT_EQ(std::pair(streamed->value().width, streamed->value().height),
                      std::pair(size->width, size->height));
        }
    }
    // The truncated cases are refused, not written with grey rows.
    EXPECT_EQ(recompress_jpeg_rows(truncated, {}, 80)->error(), kJpegTruncatedText);
    // The large output went out in several pieces.
    VectorSink pieces;
    // Empty resize fields ask for no change of size, and the cap leaves each read whole, so the
    // number of writes comes from the writer alone.
    TrickleSource in(large, SIZE_MAX);
    ASSERT_TRUE(recompress_jpeg_stream(in, pieces, {}, 100)->ok());
    EXPECT_GT(pieces.writes, 2);
}

TEST(JpegRows, StreamedRecompressionStopsWithTheTextOfWhatFailed) {
    const ByteVec large = quorvex::testing::make_jpeg(rgb_plasma(1203, 877), std::nullopt, 95);
    // Expects the route to have taken the file, then gives the error text, or a phrase that
    // matches none of the expected ones if the run succeeded.
    auto text_of = [&](TrickleSource& in, VectorSink& out) {
        auto r = recompress_jpeg_stream(in, out, {}, 90);
        EXPECT_TRUE(r.has_value());
        return r && !r->ok() ? r->error() : std::string("no failure");
    };
    {
        TrickleSource in(large, SIZE_MAX);
        // The limit has to lie below the size of the output at quality 90, or the sink would never
        // fill.
        VectorSink full(150000);
        EXPECT_EQ(text_of(in, full), "No space left on device (os error 28)");
    }
    {
        // Half the file is readable, so the header is accepted and the failure comes in the middle
        // of the scan.
        TrickleSource in(large, 4096, large.size() / 2);
        VectorSink out;
        EXPECT_EQ(text_of(in, out), "the disk went away");
    }
    cancel::Flag flag;
    flag.raise();
    // Stands last because it stays in force to the end of the test and would call off the other
    // two runs as well.
    const cancel::Scope scope(&flag);
    TrickleSource in(large, SIZE_MAX);
    VectorSink out;
    EXPECT_EQ(text_of(in, out), cancel::kCancelledText);
}

TEST(JpegRows, StreamedCompressionAnswersAsCompressImageOnTheWholeFile) {
    const ByteVec photo = quorvex::testing::make_jpeg(rgb_plasma(640, 480), std::nullopt, 60);
    // Takes the settings by value, so each case changes a copy of its own.
    auto with = [](WatcherSettings s, auto change) {
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        std::string ext;
        WatcherSettings settings;
        bool streams;
    };
    const Case cases[] = {
        {"manual, keep", "jpg", manual(80, "keep"), true},
        {"manual, JPEG out, jpeg name", "jpeg", manual(80, "image/jpeg"), true},
        {"prevent larger, no smaller: the input", "jfif", manual(100, "keep", 100, true), true},
        {"prevent larger, smaller", "jpg", manual(20, "keep", 100, true), true},
        {"a preset mode", "jpg", with(manual(80, "keep"), [](auto& s) { s.mode = "balanced"; }), false},
        {"a target size", "jpg", with(manual(80, "keep"), [](auto& s) { s.targetSizeKb = 10; }), false},
        {"WebP out", "jpg", manual(80, "image/webp"), false},
        {"a PNG name", "png", manual(80, "image/jpeg"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decided from the name and the settings without a look at the file. The streamed call
        // below must agree with it, having a value just where this says yes.
        EXPECT_EQ(may_stream(c.ext, c.settings), c.streams);
        TrickleSource in(photo, SIZE_MAX);
        VectorSink out;
        out.bytes = {1, 2, 3};  // what a restart must drop
        auto streamed = compress_image_streamed(in, c.ext, c.settings, out);
        ASSERT_EQ(streamed.has_value(), c.streams);
        if (!streamed) continue;
        ASSERT_TRUE(streamed->ok()) << streamed->error();
        // After a restart the three filler bytes must already be gone. Without one they still lead
        // the output and are cut off here, so in both cases the answer alone is left.
        out.bytes.erase(out.bytes.begin(), out.bytes.begin() + (out.restarts ? 0 : 3));
        auto whole = compress_image(photo, c.ext, c.settings);
        ASSERT_TRUE(whole.ok()) << whole.error();
        EXPECT_EQ(out.bytes, whole->bytes);
        EXPECT_EQ(streamed->value().ext, whole->ext);
        EXPECT_EQ(streamed->value().size, whole->bytes.size());
        // The flag must be true exactly when the whole-file answer is the input itself, as in the
        // "jfif" case, where quality 100 gives nothing smaller than a photo saved at 60.
        EXPECT_EQ(streamed->value().kept_input, whole->bytes == photo);
        // Dimensions come with a new encode alone. For a kept input the field stays empty, so a
        // caller must check it before use.
        EXPECT_EQ(streamed->value().dimensions.has_value(), !streamed->value().kept_input);
    }
}

}  // namespace
}  // namespace quorvex::engine
