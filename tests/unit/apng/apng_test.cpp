/*
 * Builds small animated PNGs chunk by chunk, hands them to detection, lossless rewriting and
 * re-encoding, and inspects what comes back. Output is judged in two ways: by walking its chunks
 * for types, order, sequence numbers and checksums, and by letting the external apngdis tool
 * render both files so that pixels can be compared. The render check looks at finished canvases,
 * so a file may crop or blend its frames differently and still count as equal. The later tests
 * call the scaling and palette helpers directly with hand-worked numbers. The shell commands need
 * apngdis, apngasm and pngcheck on the path.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "apng/apng.h"
#include "apng/apng_fixtures.h"
#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/image_fixtures.h"
#include "engine/pixels/posterize.h"

namespace quorvex::apng {
namespace {

using namespace quorvex::testing::apng_fixture;
using quorvex::testing::TempDir;

// fcTL and fdAT share one counter and both store it big-endian in their first four bytes, so
// reading at offset 0 works for either. IDAT carries no number and is left out, which is why a
// first frame held in IDAT adds one entry and not two.
std::vector<std::uint32_t> sequence_numbers(const ByteBuffer& png) {
    std::vector<std::uint32_t> out;
    for (const auto& c : chunks_of(png))
        if (c.type == "fcTL" || c.type == "fdAT") out.push_back(be32(c.data, 0));
    return out;
}

// Keeps file order, so index 0 is the first chunk of that type. An empty result means the type is
// absent, which the strip tests rely on.
std::vector<ChunkView> of_type(const ByteBuffer& png, const std::string& type) {
    std::vector<ChunkView> out;
    for (auto& c : chunks_of(png))
        if (c.type == type) out.push_back(std::move(c));
    return out;
}

// The frames apngdis renders from a file, decoded to RGBA.
std::vector<engine::PixelImage> apngdis_frames(const ByteBuffer& png) {
    TempDir dir;
    quorvex::testing::write_file(dir.path("a.png"), png);
    // The command changes into the temporary folder first because apngdis is given the bare prefix
    // "fr", so its frames land where the loop below looks for them.
    EXPECT_TRUE(quorvex::testing::run("cd " + quorvex::testing::shell_quote(dir.dir()) + " && apngdis a.png fr >/dev/null"));
    std::vector<engine::PixelImage> frames;
    for (int i = 1;; ++i) {
        const auto bytes = quorvex::testing::read_file(dir.path("fr" + std::to_string(i) + ".png"));
        // The first number without content ends the loop, so the number of files written decides
        // the frame count. A tool run that wrote nothing yields no frames, and the count checks of
        // the callers then fail.
        if (bytes.empty()) break;
        auto img = engine::decode_image_bytes(bytes);
        EXPECT_TRUE(img.ok()) << img.error();
        if (img.ok()) frames.push_back(engine::to_rgba8(*img));
    }
    return frames;
}

// Both counts are asserted before the loop, which keeps the indexing in range. A fatal failure
// here returns from this helper and not from the calling test, so statements after the call still
// run.
void expect_same_frames(const ByteBuffer& a, const ByteBuffer& b, std::size_t count) {
    const auto fa = apngdis_frames(a), fb = apngdis_frames(b);
    ASSERT_EQ(fa.size(), count);
    ASSERT_EQ(fb.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(fa[i].width, fb[i].width);
        // Comparing inside EXPECT_TRUE reports just the frame number, where EXPECT_EQ would print
        // both pixel buffers.
        EXPECT_TRUE(fa[i].data == fb[i].data) << "frame " << i;
    }
}

// is_apng answers the frame count that acTL declares, or nothing when the file does not qualify.
// Each refused case breaks a single condition: chunk order, acTL size, chunk length or signature.
TEST(IsApng, FrameCountOnlyWhenActlComesFirst) {
    const ByteBuffer idat = zlib(rows(2, 2, 4, [](auto, auto) { return ByteBuffer{1, 2, 3, 4}; }), 6);
    ByteBuffer late = Builder()
                          .chunk("IHDR", ihdr(2, 2, 8, 6))
                          .fctl(0, fctl_data(2, 2, 0, 0))
                          .chunk("IDAT", idat)
                          .actl(1, 0)
                          .iend()
                          .bytes;
    // An acTL body is eight bytes, the frame count and the play count. Nine bytes must be refused
    // and not read as a valid prefix with one byte left over.
    ByteBuffer long_actl = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).chunk("acTL", ByteBuffer(9, 0)).chunk("IDAT", idat).iend().bytes;
    ByteBuffer overrun = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).bytes;
    // The tEXt header claims 1000 bytes but 20 follow. A well-formed acTL comes next, inside the
    // claimed length, so a parser that searched for the type name or skipped the bad length would
    // wrongly answer 3.
    const ByteBuffer claim = cat({u32(1000), {'t', 'E', 'X', 't'}, ByteBuffer(20, 'a')});
    overrun.insert(overrun.end(), claim.begin(), claim.end());
    const ByteBuffer actl_after = Builder().actl(3, 0).bytes;
    // Builder output opens with the eight-byte PNG signature. Skipping it leaves the bare acTL
    // chunk to append.
    overrun.insert(overrun.end(), actl_after.begin() + 8, actl_after.end());

    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::optional<std::uint32_t> frames;
    } cases[] = {
        {"three frames", three_frames(), 3u},
        {"acTL after IDAT", late, std::nullopt},
        {"acTL of 9 bytes", long_actl, std::nullopt},
        {"length past the end", overrun, std::nullopt},
        {"not a PNG", ByteBuffer{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(is_apng(c.bytes), c.frames) << c.name;
}

// Level 0 stores the frames without compression, so recompressing must make the file smaller. The
// input numbers its chunks in steps of 3, while the output has to count without gaps: three fcTL
// and two fdAT give 0 to 4, as the first frame sits in IDAT.
TEST(RewriteLossless, RecompressesStoredFramesWithFreshSequence) {
    const ByteBuffer in = three_frames({.level = 0, .step = 3});
    auto out = rewrite_apng_lossless(in, false);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_LT(out->size(), in.size());
    for (const auto& c : chunks_of(*out)) EXPECT_TRUE(c.crc_ok) << c.type;
    EXPECT_EQ(sequence_numbers(*out), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(is_apng(*out), 3u);
    expect_same_frames(in, *out, 3);
}

TEST(RewriteLossless, AnswersTheInputWhenNothingShrinks) {
    const ByteBuffer in = three_frames({.level = 9, .step = 2});
    // Confirms that the input really has gaps in its numbering. Without them, the equality below
    // could not tell an untouched file from one that was renumbered.
    ASSERT_EQ(sequence_numbers(in), (std::vector<std::uint32_t>{0, 2, 4, 6, 8}));
    auto out = rewrite_apng_lossless(in, false);
    ASSERT_TRUE(out.ok()) << out.error();
    // When recompression gains nothing, the whole input comes back byte for byte, gaps in the
    // numbering included.
    EXPECT_TRUE(*out == in);
}

// Stripping removes text but keeps the colour profile and the pixel density, since those affect
// how the image is shown.
TEST(RewriteLossless, MetadataChunksFollowTheStripFlag) {
    // An iCCP body is a profile name, a zero byte that ends it, a compression method byte of 0 and
    // then the zlib data.
    const ByteBuffer iccp = cat({{'p', 0, 0}, zlib(ByteBuffer(40, 7), 9)});
    const ByteBuffer phys = cat({u32(2835), u32(2835), {1}});
    const ByteBuffer text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const ByteBuffer in = three_frames({.level = 0, .before_idat = {{"iCCP", iccp}, {"pHYs", phys}},
                                        .after_frame0 = {{"tEXt", text}}});
    auto stripped = rewrite_apng_lossless(in, true);
    ASSERT_TRUE(stripped.ok()) << stripped.error();
    EXPECT_TRUE(of_type(*stripped, "tEXt").empty());
    for (const char* type : {"iCCP", "pHYs"}) {
        const auto a = of_type(in, type), b = of_type(*stripped, type);
        ASSERT_EQ(b.size(), 1u) << type;
        // Cuts out the whole chunk as it stands in the file. The 12 extra bytes are the length,
        // the type and the CRC, four each, so the comparison covers the framing as well as the
        // data.
        const auto raw = [](const ByteBuffer& f, const ChunkView& c) {
            return ByteBuffer(f.begin() + long(c.offset), f.begin() + long(c.offset + 12 + c.data.size()));
        };
        EXPECT_TRUE(raw(in, a[0]) == raw(*stripped, b[0])) << type;
    }
    auto kept = rewrite_apng_lossless(in, false);
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(of_type(*kept, "tEXt").size(), 1u);
    EXPECT_TRUE(of_type(*kept, "tEXt")[0].data == text);
    // Keeping the text does not hold back recompression: the stored frames still shrink enough to
    // make the file smaller.
    EXPECT_LT(kept->size(), in.size());
}

// A tEXt chunk splits the data of the second frame. The first frame is already complete and gets
// recompressed, but from the break onwards frame data is copied as it is, even for the third
// frame, whose own data is whole.
TEST(RewriteLossless, InterruptedFrameStopsRecompressionForGood) {
    Options o{.level = 0};
    const ByteBuffer f1 = zlib(frame_rows(o, 1), 0);
    // The zlib stream is cut after 100 bytes, so neither half can be inflated by itself. The
    // stored frame is far longer than that, with 64 x 48 x 4 = 12288 bytes of pixels alone.
    const ByteBuffer f1a(f1.begin(), f1.begin() + 100), f1b(f1.begin() + 100, f1.end());
    const ByteBuffer f2 = zlib(frame_rows(o, 2), 0);
    const ByteBuffer in = Builder()
                              .chunk("IHDR", ihdr(64, 48, 8, 6))
                              .actl(3, 0)
                              .fctl(0, fctl_data(64, 48, 0, 0))
                              .chunk("IDAT", zlib(frame_rows(o, 0), 0))
                              .fctl(5, fctl_data(64, 48, 0, 0))
                              .seq_chunk("fdAT", 6, f1a)
                              .chunk("tEXt", {'a', 0, 'b'})
                              .seq_chunk("fdAT", 9, f1b)
                              .fctl(10, fctl_data(64, 48, 0, 0))
                              .seq_chunk("fdAT", 11, f2)
                              .iend()
                              .bytes;
    auto out = rewrite_apng_lossless(in, false);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_LT(of_type(*out, "IDAT")[0].data.size(), of_type(in, "IDAT")[0].data.size());
    const auto fdat = of_type(*out, "fdAT");
    ASSERT_EQ(fdat.size(), 3u);
    const ByteBuffer expected[] = {f1a, f1b, f2};
    // The first four bytes of fdAT are the sequence number, which does change, so the comparison
    // starts after them.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(ByteBuffer(fdat[i].data.begin() + 4, fdat[i].data.end()) == expected[i]) << i;
    // Numbering is renewed even where the data is copied. The input's 0, 5, 6, 9, 10, 11 become 0
    // to 5.
    EXPECT_EQ(sequence_numbers(*out), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    for (const auto& c : chunks_of(*out)) EXPECT_TRUE(c.crc_ok) << c.type;
}

// Broken files must produce an error with an exact text, not a repaired or shortened animation.
TEST(RewriteLossless, DamagedStructureIsRefused) {
    const ByteBuffer idat = zlib(ByteBuffer(9, 0), 6);
    // Returns a new Builder on each call, so the cases do not add to one another. The declared
    // count of 3 is what makes a file with two fcTL incomplete.
    const auto base = [&] { return Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).actl(3, 0); };
    ByteBuffer two_fctl = base().fctl(0, fctl_data(2, 2, 0, 0)).chunk("IDAT", idat).fctl(1, fctl_data(2, 2, 0, 0))
                              .seq_chunk("fdAT", 2, idat).iend().bytes;
    ByteBuffer short_fctl = base().chunk("fcTL", ByteBuffer(25, 0)).chunk("IDAT", idat).iend().bytes;
    // Three bytes cannot hold the four-byte sequence number that opens an fdAT body.
    ByteBuffer short_fdat = base().fctl(0, fctl_data(2, 2, 0, 0)).chunk("IDAT", idat).fctl(1, fctl_data(2, 2, 0, 0))
                                .chunk("fdAT", {0, 0, 1}).iend().bytes;
    ByteBuffer cut = three_frames({.level = 0});
    cut.resize(of_type(cut, "IEND")[0].offset - 50);  // inside the last fdAT
    ByteBuffer no_iend = three_frames();
    // IEND has no data, so it takes 12 bytes: length, type and CRC. Removing exactly these leaves
    // the frames intact, and the file must still be refused.
    no_iend.resize(no_iend.size() - 12);

    struct Case {
        const char* name;
        ByteBuffer bytes;
        const char* text;
    } cases[] = {
        {"acTL 3, two fcTL", two_fctl, kIncompleteText},
        {"fcTL of 25 bytes", short_fctl, "Invalid APNG frame control"},
        {"fdAT of 3 bytes", short_fdat, "Invalid APNG frame"},
        {"cut inside an fdAT run", cut, kIncompleteText},
        {"no IEND", no_iend, kIncompleteText},
        {"no signature", ByteBuffer{1, 2, 3}, kIncompleteText},
    };
    for (const auto& c : cases) {
        auto r = rewrite_apng_lossless(c.bytes, false);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
    }
}

// At level 9 the frames do not shrink, so the input's own bytes are the answer here too, but just
// up to the end of IEND. The seven appended bytes must not travel along.
TEST(RewriteLossless, BytesAfterIendAreDropped) {
    ByteBuffer in = three_frames({.level = 9});
    const std::size_t clean = in.size();
    in.insert(in.end(), {'J', 'U', 'N', 'K', 1, 2, 3});
    auto out = rewrite_apng_lossless(in, false);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), clean);
    EXPECT_EQ(chunks_of(*out).back().type, "IEND");
}

// Frames' zlib data in order: the IDAT data first, then each frame's fdAT data.
std::vector<ByteBuffer> frame_streams(const ByteBuffer& png) {
    std::vector<ByteBuffer> out;
    bool in_frame = false;
    for (const auto& c : chunks_of(png)) {
        if (c.type == "fcTL") {
            in_frame = false;
        } else if (c.type == "IDAT" || c.type == "fdAT") {
            // A new stream starts at the first data chunk after any other kind of chunk, and
            // further data chunks extend it. For example, fcTL, IDAT, IDAT, fcTL, fdAT gives two
            // streams. A text chunk within a frame would split it in two.
            if (!in_frame) out.emplace_back();
            in_frame = true;
            // An fdAT body starts with its sequence number, which is not part of the zlib stream
            // and would spoil inflating.
            out.back().insert(out.back().end(), c.data.begin() + (c.type == "fdAT" ? 4 : 0), c.data.end());
        } else {
            in_frame = false;
        }
    }
    return out;
}

// Halves a palette animation at quality 80. The output must keep the palette form, the frame count
// and the play count, and use one palette for all three frames.
TEST(Reencode, PaletteSourceBelowQuality100StaysPalette) {
    const ByteBuffer in = three_frames({.palette = true, .plays = 2});
    auto out = reencode_apng(in, 64, 48, 32, 24, 80, false);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto hdr = of_type(*out, "IHDR")[0].data;
    EXPECT_EQ(be32(hdr, 0), 32u);
    EXPECT_EQ(be32(hdr, 4), 24u);
    // Byte 9 of IHDR is the colour type. 3 means palette indices and 6 means RGBA.
    EXPECT_EQ(hdr[9], 3);
    const auto actl = of_type(*out, "acTL")[0].data;
    EXPECT_EQ(be32(actl, 0), 3u);
    EXPECT_EQ(be32(actl, 4), 2u);
    const auto plte = of_type(*out, "PLTE");
    const auto trns = of_type(*out, "tRNS");
    ASSERT_EQ(plte.size(), 1u);
    ASSERT_EQ(trns.size(), 1u);
    // PLTE has three bytes per entry and tRNS one. PNG allows a shorter tRNS, but here it must
    // cover every entry.
    EXPECT_EQ(trns[0].data.size() * 3, plte[0].data.size());
    const auto fctl = of_type(*out, "fcTL");
    ASSERT_EQ(fctl.size(), 3u);
    // In fcTL the width, height, x and y follow the sequence number, at offsets 4, 8, 12 and 16. A
    // rectangle that reaches past the canvas makes the file invalid, and rounding during scaling
    // could cause that.
    for (const auto& f : fctl) {
        EXPECT_LE(be32(f.data, 4) + be32(f.data, 12), 32u);
        EXPECT_LE(be32(f.data, 8) + be32(f.data, 16), 24u);
    }
    const auto streams = frame_streams(*out);
    ASSERT_EQ(streams.size(), 3u);
    for (const auto& z : streams) {
        const ByteBuffer raw = inflate_all(z);
        // Each row is one filter byte and 32 one-byte indices, so 24 rows take 792 bytes. The size
        // therefore also shows that every frame covers the full canvas at eight bits per index.
        ASSERT_EQ(raw.size(), 24u * 33u);
        // Row y starts at y * 33 with its filter byte, and 0 means the indices are stored
        // unfiltered.
        for (std::size_t y = 0; y < 24; ++y) EXPECT_EQ(raw[y * 33], 0) << "row " << y;
    }
    for (const auto& c : chunks_of(*out)) EXPECT_TRUE(c.crc_ok) << c.type;
    EXPECT_EQ(apngdis_frames(*out).size(), 3u);
}

// At quality 100 colours are not reduced, so even a palette source is written as RGBA. Without
// resizing, the rendered frames must match the source exactly.
TEST(Reencode, Quality100WritesRgbaWithTheSourcePixels) {
    const ByteBuffer in = three_frames({.palette = true});
    auto halved = reencode_apng(in, 64, 48, 32, 24, 100, false);
    ASSERT_TRUE(halved.ok()) << halved.error();
    EXPECT_EQ(of_type(*halved, "IHDR")[0].data[9], 6);

    auto same = reencode_apng(in, 64, 48, 64, 48, 100, false);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(of_type(*same, "IHDR")[0].data[9], 6);
    expect_same_frames(in, *same, 3);
}

// An IDAT with no fcTL before it is a still image for viewers without animation support and is not
// a frame. The output must keep it that way, or the animation would gain a frame and no longer
// agree with its acTL.
TEST(Reencode, SeparateDefaultImageStaysWithoutFrameControl) {
    Options o;
    const ByteBuffer in = Builder()
                              .chunk("IHDR", ihdr(64, 48, 8, 6))
                              .actl(2, 0)
                              .chunk("IDAT", zlib(frame_rows(o, 0), 6))
                              .fctl(0, fctl_data(32, 24, 8, 8))
                              .seq_chunk("fdAT", 1, zlib(rows(32, 24, 4, [](auto, auto) { return ByteBuffer{9, 9, 9, 255}; }), 6))
                              .fctl(2, fctl_data(64, 48, 0, 0))
                              .seq_chunk("fdAT", 3, zlib(frame_rows(o, 2), 6))
                              .iend()
                              .bytes;
    auto out = reencode_apng(in, 64, 48, 32, 24, 80, false);
    ASSERT_TRUE(out.ok()) << out.error();
    const auto all = chunks_of(*out);
    const auto first_idat = std::find_if(all.begin(), all.end(), [](auto& c) { return c.type == "IDAT"; });
    const auto first_fctl = std::find_if(all.begin(), all.end(), [](auto& c) { return c.type == "fcTL"; });
    ASSERT_NE(first_idat, all.end());
    // Their order carries the meaning: an fcTL placed before IDAT would turn the still image into
    // the first frame.
    EXPECT_LT(first_idat - all.begin(), first_fctl - all.begin());
    const auto fctl = of_type(*out, "fcTL");
    ASSERT_EQ(fctl.size(), 2u);
    // 32 x 24 at (8, 8) on 64 x 48, halved.
    EXPECT_EQ(be32(fctl[0].data, 4), 16u);
    EXPECT_EQ(be32(fctl[0].data, 12), 4u);
    EXPECT_EQ(be32(of_type(*out, "acTL")[0].data, 0), 2u);
    // The still image uses no sequence number, so the first frame's fcTL starts at 0.
    EXPECT_EQ(sequence_numbers(*out).front(), 0u);
}

// Which colour chunks survive depends on the source. An RGB source keeps them all, while a grey
// one loses its iCCP, since a grey profile would not fit colour pixels. Pixel density is kept in
// both cases.
TEST(Reencode, ColourChunksByKindOfSource) {
    const ByteBuffer iccp = cat({{'p', 0, 0}, zlib(ByteBuffer(40, 7), 9)});
    const ByteBuffer phys = cat({u32(2835), u32(2835), {1}});
    const ByteBuffer gama = u32(45455);
    const ByteBuffer text{'k', 0, 'v'};
    // Takes the colour type and its bytes per pixel, which must agree: 0 with 1 for grey, 2 with 3
    // for RGB.
    const auto source = [&](std::uint8_t color, int bpp) {
        return Builder()
            .chunk("IHDR", ihdr(8, 8, 8, color))
            .chunk("iCCP", iccp)
            .chunk("gAMA", gama)
            .chunk("pHYs", phys)
            .actl(1, 0)
            .fctl(0, fctl_data(8, 8, 0, 0))
            .chunk("IDAT", zlib(rows(8, 8, bpp, [](auto x, auto) { return ByteBuffer(3, std::uint8_t(x * 30)); }), 6))
            .chunk("tEXt", text)
            .iend()
            .bytes;
    };
    auto grey = reencode_apng(source(0, 1), 8, 8, 8, 8, 80, false);
    ASSERT_TRUE(grey.ok()) << grey.error();
    EXPECT_TRUE(of_type(*grey, "iCCP").empty());
    EXPECT_EQ(of_type(*grey, "pHYs").size(), 1u);

    auto rgb = reencode_apng(source(2, 3), 8, 8, 4, 4, 80, false);
    ASSERT_TRUE(rgb.ok()) << rgb.error();
    for (const auto& [type, data] : {std::pair{"iCCP", iccp}, std::pair{"pHYs", phys}, std::pair{"gAMA", gama},
                                     std::pair{"tEXt", text}}) {
        const auto c = of_type(*rgb, type);
        ASSERT_EQ(c.size(), 1u) << type;
        EXPECT_TRUE(c[0].data == data) << type;
        EXPECT_TRUE(c[0].crc_ok) << type;
    }
    // Stripping acts on the text alone here too; the profile stays.
    auto stripped = reencode_apng(source(2, 3), 8, 8, 4, 4, 80, true);
    ASSERT_TRUE(stripped.ok());
    EXPECT_TRUE(of_type(*stripped, "tEXt").empty());
    EXPECT_EQ(of_type(*stripped, "iCCP").size(), 1u);
}

TEST(Reencode, Refusals) {
    // One column more than 4096 x 4096. The two IDAT bytes are not a usable zlib stream, so
    // getting the pixel limit text shows that the size is refused before the data matters.
    const ByteBuffer huge = Builder().chunk("IHDR", ihdr(4097, 4096, 8, 6)).actl(1, 0).fctl(0, fctl_data(4097, 4096, 0, 0))
                                .chunk("IDAT", {1, 2}).iend().bytes;
    // 18 bytes are exactly what a 2 x 2 RGBA image needs: two rows of one filter byte and eight
    // pixel bytes. The image data is thus sound, and the frame count is what gets refused.
    ByteBuffer zero = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).actl(0, 0).chunk("IDAT", zlib(ByteBuffer(18, 0), 6)).iend().bytes;
    ByteBuffer plain = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).chunk("IDAT", zlib(ByteBuffer(18, 0), 6)).iend().bytes;
    ByteBuffer missing = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).actl(2, 0).fctl(0, fctl_data(2, 2, 0, 0))
                             .chunk("IDAT", zlib(ByteBuffer(18, 0), 6)).iend().bytes;
    // The second frame's data follows IDAT with no fcTL of its own, so nothing gives its size or
    // position.
    ByteBuffer orphan = Builder().chunk("IHDR", ihdr(2, 2, 8, 6)).actl(2, 0).fctl(0, fctl_data(2, 2, 0, 0))
                            .chunk("IDAT", zlib(ByteBuffer(18, 0), 6)).seq_chunk("fdAT", 1, zlib(ByteBuffer(18, 0), 6)).iend().bytes;
    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::uint32_t w, h;
        const char* text;
    } cases[] = {
        {"4097 x 4096", huge, 4097, 4096, kPixelLimitText},
        {"acTL frame count 0", zero, 2, 2, "APNG encoder: frame count 0"},
        {"no acTL", plain, 2, 2, "Invalid APNG animation"},
        {"a frame missing", missing, 2, 2, kIncompleteText},
        {"fdAT without fcTL", orphan, 2, 2, "Invalid APNG frame"},
    };
    for (const auto& c : cases) {
        // Source and target size are equal, so no case depends on scaling.
        auto r = reencode_apng(c.bytes, c.w, c.h, c.w, c.h, 80, false);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
    }
}

// apngasm crops later frames to the changed rectangle and picks blend operations; the
// re-encoder must place and scale those rectangles so the frames render as before.
TEST(Reencode, AnimationAssembledByApngasm) {
    TempDir dir;
    std::string names;
    for (int f = 0; f < 3; ++f) {
        engine::PixelImage img;
        img.width = 40;
        img.height = 30;
        img.layout = engine::Layout::RGBA8;
        img.data.assign(40 * 30 * 4, 255);
        // Frame f has a block 12 pixels wide and 10 high starting at x = 10 * f. The last one ends
        // at x = 31, inside the 40-pixel canvas. Blue is 0 in the block and 255 around it, which
        // is what the checks at half size look for.
        for (std::uint32_t y = 5; y < 15; ++y)
            for (std::uint32_t x = 10u * f; x < 10u * f + 12; ++x) {
                std::uint8_t* p = img.data.data() + (y * 40 + x) * 4;
                p[0] = 200;
                // Green becomes 0, 90 and 180, so the frames differ in colour as well as in
                // position.
                p[1] = std::uint8_t(f * 90);
                p[2] = 0;
            }
        auto png = engine::encode_image(img, "png", 100);
        ASSERT_TRUE(png.ok());
        const std::string name = "in" + std::to_string(f + 1) + ".png";
        quorvex::testing::write_file(dir.path(name), *png);
        names += " " + name;
    }
    ASSERT_TRUE(quorvex::testing::run("cd " + quorvex::testing::shell_quote(dir.dir()) + " && apngasm anim.png" + names +
                                      " 1 10 >/dev/null"));
    const ByteBuffer in = quorvex::testing::read_file(dir.path("anim.png"));
    ASSERT_EQ(is_apng(in), 3u);

    auto same = reencode_apng(in, 40, 30, 40, 30, 100, false);
    ASSERT_TRUE(same.ok()) << same.error();
    // Full size at quality 100 leaves no loss to excuse, so a difference would come from wrong
    // placing or blending of the rectangles.
    expect_same_frames(in, *same, 3);

    auto half = reencode_apng(in, 40, 30, 20, 15, 80, false);
    ASSERT_TRUE(half.ok()) << half.error();
    quorvex::testing::write_file(dir.path("half.png"), *half);
    // pngcheck gives an independent verdict on the structure, apart from the chunk reader used by
    // the other tests.
    EXPECT_TRUE(quorvex::testing::run("pngcheck -q " + quorvex::testing::shell_quote(dir.path("half.png")) + " >/dev/null"));
    const auto frames = apngdis_frames(*half);
    ASSERT_EQ(frames.size(), 3u);
    // The block moves right by 5 px per frame at half size; its middle row shows it.
    for (int f = 0; f < 3; ++f) {
        // At half size the block spans x from 5f to 5f + 6 and y from 2.5 to 7.5, so this point
        // lies well inside it, away from blurred edges. The bounds are loose because quality 80
        // shifts colours. Red alone would not prove the block, as white passes that check too; low
        // blue does.
        const auto px = quorvex::testing::rgba_at(frames[f], 5u * f + 3, 5);
        EXPECT_GT(px[0], 150) << f;
        EXPECT_LT(px[2], 60) << f;
        // Row 12 is below the block in every frame, and the remainder keeps x on the 20-pixel
        // canvas: 12, 17 and 2. White here shows that no trace of a block was left behind.
        const auto white = quorvex::testing::rgba_at(frames[f], (5u * f + 12) % 20, 12);
        EXPECT_GT(white[2], 200) << f;
    }
}

// Scales an offset and length from one canvas size to another. A span must not vanish or leave the
// canvas: one pixel at 99 of 100 scaled to 50 starts at 49.5, which becomes 49 with length 1 and
// so ends exactly at 50.
TEST(ReencodeUnits, ScaleSpan) {
    struct Case {
        std::uint32_t offset, length, from, to, start, len;
    } cases[] = {{0, 1, 100, 50, 0, 1}, {90, 10, 100, 50, 45, 5}, {99, 1, 100, 50, 49, 1},
                 {0, 100, 100, 50, 0, 50}, {10, 20, 100, 200, 20, 40}, {0, 7, 7, 1, 0, 1}};
    for (const auto& c : cases) {
        const auto [s, l] = scale_span(c.offset, c.length, c.from, c.to);
        EXPECT_EQ(s, c.start) << c.offset << "+" << c.length;
        EXPECT_EQ(l, c.len) << c.offset << "+" << c.length;
    }
}

TEST(ReencodeUnits, Levels) {
    for (const auto& [q, levels] : {std::pair{99, 210}, {90, 46}, {50, 14}, {1, 2}})
        EXPECT_EQ(palette_levels(std::uint8_t(q)), levels) << q;
    // At the same quality, full-colour output keeps many more levels than a palette does: 79
    // against 14 at quality 50.
    EXPECT_EQ(engine::posterize_levels(99), 252);
    EXPECT_EQ(engine::posterize_levels(50), 79);

    engine::PixelImage img;
    img.width = 64;
    img.height = 1;
    img.data.resize(256);
    // 64 pixels of four bytes hold each byte value once, so a change to any value would show.
    // Every fourth byte is alpha.
    for (int i = 0; i < 256; ++i) img.data[i] = std::uint8_t(i);
    const auto original = img.data;
    engine::posterize_for_quality(img, 100);
    EXPECT_TRUE(img.data == original);
    engine::posterize_for_quality(img, 50);
    EXPECT_FALSE(img.data == original);
    for (std::size_t i = 3; i < 256; i += 4) EXPECT_EQ(img.data[i], original[i]);  // alpha untouched
}

// The second argument is the bytes per pixel: 1 for grey, 2 for grey with alpha, 3 for RGB. Grey
// is copied to three channels, and missing alpha becomes 255. Bytes that do not fill a whole pixel
// at the end are dropped, as with the 1 in the second line and the 4 and 5 in the third.
TEST(ReencodeUnits, ExpandToRgba) {
    EXPECT_EQ(expand_to_rgba(ByteBuffer{7, 9}, 1), (ByteBuffer{7, 7, 7, 255, 9, 9, 9, 255}));
    EXPECT_EQ(expand_to_rgba(ByteBuffer{7, 100, 1}, 2), (ByteBuffer{7, 7, 7, 100}));
    EXPECT_EQ(expand_to_rgba(ByteBuffer{1, 2, 3, 4, 5}, 3), (ByteBuffer{1, 2, 3, 255}));
}

TEST(ReencodeUnits, PaletteRemap) {
    const ByteBuffer plte{10, 20, 30, 255, 0, 0, 90, 90, 90};
    auto r = build_palette_remap(plte, ByteBuffer{0}, 50, false);
    ASSERT_EQ(r.palette.size(), 3u);
    // A fully transparent entry loses its colour, since it is invisible anyway.
    EXPECT_EQ(r.palette[0], (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(r.palette[1], (std::array<std::uint8_t, 4>{255, 0, 0, 255}));  // short tRNS: opaque
    const std::uint8_t transparent_source[4] = {10, 20, 30, 0};
    // The source pixel still carries the old colour 10, 20, 30, yet its zero alpha must lead to
    // the cleared entry.
    EXPECT_EQ(nearest_palette_index(r, transparent_source), 0);
    // 90 at 14 levels: step 255 / 13, round(90 / step) = 5 -> 98.
    EXPECT_EQ(r.palette[2], (std::array<std::uint8_t, 4>{98, 98, 98, 255}));

    // Two entries that reduce to the same colour share one reduced entry.
    auto merged = build_palette_remap(ByteBuffer{97, 97, 97, 99, 99, 99}, {}, 50, false);
    // With a step of 255 / 13, about 19.6, both 97 and 99 round to 5 steps and become 98.
    EXPECT_EQ(merged.palette.size(), 1u);
}

// Alpha normally sorts entries into classes, and colour distance decides within a class. Resizing
// blends alpha into values that the palette lacks, so half-transparent pixels then go by distance
// alone, while opaque ones must still find an opaque entry.
TEST(ReencodeUnits, NearestPaletteIndexAlphaClass) {
    const ByteBuffer plte{0, 0, 0, 255, 255, 255};
    struct Case {
        const char* name;
        ByteBuffer trns;
        bool resized;
        std::array<std::uint8_t, 4> pixel;
        int index;
    } cases[] = {
        // Entry 0 has the pixel's alpha; entry 1 is closer in colour.
        {"same alpha wins when not resized", {200, 255}, false, {250, 250, 250, 200}, 0},
        {"a resized half-transparent pixel ignores alpha classes", {200, 255}, true, {250, 250, 250, 200}, 1},
        {"opaque pixels keep the class rule when resized", {250, 255}, true, {0, 0, 0, 255}, 1},
        {"ties go to the earlier entry", {255, 255}, false, {0, 0, 0, 255}, 0},
    };
    for (const auto& c : cases) {
        // The tie case, picked by the first letter of its name, uses a red and a green entry. Both
        // are equally far from black, so order alone decides.
        auto r = build_palette_remap(c.name[0] == 't' ? ByteBuffer{255, 0, 0, 0, 255, 0} : plte, c.trns, 99, c.resized);
        EXPECT_EQ(nearest_palette_index(r, c.pixel.data()), c.index) << c.name;
        // The lookup must remember its answer under the pixel's four bytes, with red lowest and
        // alpha highest. The pixel 250, 250, 250, 200 has the key 0xC8FAFAFA.
        EXPECT_EQ(r.cache.count(std::uint32_t(c.pixel[0]) | std::uint32_t(c.pixel[1]) << 8 |
                                std::uint32_t(c.pixel[2]) << 16 | std::uint32_t(c.pixel[3]) << 24),
                  1u)
            << c.name;
    }
    auto one = build_palette_remap(ByteBuffer{5, 5, 5}, {}, 99, true);
    const std::uint8_t px[4] = {200, 1, 1, 3};
    // With a single entry the answer is 0 however far off the colour and alpha are.
    EXPECT_EQ(nearest_palette_index(one, px), 0);
}

}  // namespace
}  // namespace quorvex::apng
