/*
 * Re-encodes an animated PNG at a new canvas size and quality. The chunks before the first IDAT
 * are read into a source description, which together with the quality decides between a reduced
 * palette and 8-bit RGBA output. Each image is then taken in file order, decoded, resized, reduced
 * and handed straight to the writer, so the pixels of one image are held at a time. The writer has
 * to be started first, then given the carried-over chunks, then each frame control ahead of its
 * image, because it numbers and names chunks by the order of calls.
 */
#include <algorithm>

#include "apng/chunks.h"
#include "apng/frame_decode.h"
#include "engine/codec/png_write.h"
#include "engine/pixels/posterize.h"
#include "engine/pixels/resize.h"

namespace quorvex::apng {
namespace {

// 4096 x 4096 pixels, applied to the source and the target canvas separately.
constexpr std::uint64_t kCanvasPixelLimit = 16'777'216;
// One budget for all the images of a file, eight times the canvas limit: at most eight full 4096 x
// 4096 images fit, and a ninth is refused.
constexpr std::uint64_t kPixelAllowance = 134'217'728;

constexpr std::uint8_t kPalette = 3;

// What the re-encoder needs of the chunks before the first IDAT.
struct Source {
    FrameSource frame;
    std::uint8_t color_type = 0;
    std::uint32_t frames = 0;
    std::uint32_t plays = 0;
    std::optional<Bytes> first_fctl;  // an fcTL before IDAT: the IDAT image is frame 0
    std::size_t idat_pos = 0;
};

Result<Source> read_source(Bytes in) {
    if (!has_signature(in)) return err("Not a PNG file: bad signature");
    Source s;
    std::size_t pos = 8;
    const auto ihdr = read_chunk(in, pos);
    if (!ihdr || !ihdr->is("IHDR") || ihdr->data.size() != 13) return err("PNG file does not start with an IHDR chunk");
    s.frame.ihdr = ihdr->data;
    // Byte 9 of IHDR comes after the 4-byte width, the 4-byte height and the bit depth.
    s.color_type = ihdr->data[9];
    pos = ihdr->end();
    bool have_actl = false;
    for (;;) {
        const auto c = read_chunk(in, pos);
        if (!c) return err("PNG file is truncated");
        if (c->is("IDAT")) break;
        if (c->is("IEND")) return err("PNG file has no image data");
        // The first chunk of each kind wins here, and the later ones are ignored. An acTL of
        // another size than 8 bytes does not count as one.
        if (c->is("PLTE") && !s.frame.plte) s.frame.plte = c->data;
        if (c->is("tRNS") && !s.frame.trns) s.frame.trns = c->data;
        if (c->is("acTL") && c->data.size() == 8 && !have_actl) {
            have_actl = true;
            s.frames = get_u32(c->data.data());
            s.plays = get_u32(c->data.data() + 4);
        }
        if (c->is("fcTL") && !s.first_fctl) {
            if (c->data.size() != 26) return err("Invalid APNG frame control");
            s.first_fctl = c->data;
        }
        pos = c->end();
    }
    if (!have_actl) return err("Invalid APNG animation");
    // This is the position of the IDAT chunk itself, not of what follows it, so the walker can
    // read that chunk again as the start of the first image.
    s.idat_pos = pos;
    return s;
}

struct Frame {
    std::optional<Bytes> fctl;  // 26 bytes
    ByteBuffer data;            // the frame's zlib stream
};

// Hands out the frames in file order: the IDAT image first, then one per fcTL.
class FrameWalker {
public:
    FrameWalker(Bytes in, const Source& s) : in_(in), pos_(s.idat_pos), first_fctl_(s.first_fctl) {}

    Result<Frame> next() {
        Frame f;
        if (first_) {
            first_ = false;
            f.fctl = first_fctl_;
            // Joins consecutive IDAT chunks into one zlib stream. The first other chunk ends the
            // run and is not consumed, so the next call starts its search there.
            while (auto c = read_chunk(in_, pos_)) {
                if (!c->is("IDAT")) break;
                f.data.insert(f.data.end(), c->data.begin(), c->data.end());
                pos_ = c->end();
            }
            return f;
        }
        for (;;) {
            const auto c = read_chunk(in_, pos_);
            if (!c || c->is("IEND")) return err(kIncompleteText);
            // Frame data that comes before any new fcTL belongs to no frame, so it is refused and
            // not skipped like other chunks.
            if (c->is("fdAT")) return err("Invalid APNG frame");
            pos_ = c->end();
            if (c->is("fcTL")) {
                if (c->data.size() != 26) return err("Invalid APNG frame control");
                f.fctl = c->data;
                break;
            }
        }
        while (auto c = read_chunk(in_, pos_)) {
            // Stops in front of the chunk without moving pos_, since the next call has to find
            // this fcTL and finish() has to find this IEND.
            if (c->is("fcTL") || c->is("IEND")) break;
            if (c->is("fdAT")) {
                if (c->data.size() < 4) return err("Invalid APNG frame");
                // The first four bytes of an fdAT are its sequence number and not part of the zlib
                // stream.
                f.data.insert(f.data.end(), c->data.begin() + 4, c->data.end());
            }
            pos_ = c->end();
        }
        return f;
    }

    // The rest of the input up to IEND.
    Result<void> finish() {
        // Frames beyond the count in acTL are passed over unread; what matters is that the chunks
        // run intact up to IEND.
        for (;;) {
            const auto c = read_chunk(in_, pos_);
            if (!c) return err("PNG file is truncated");
            if (c->is("IEND")) return {};
            pos_ = c->end();
        }
    }

private:
    Bytes in_;
    std::size_t pos_;
    std::optional<Bytes> first_fctl_;
    bool first_ = true;
};

// The encoder side: chunks with fresh CRCs, one sequence for fcTL and fdAT, the first
// image as IDAT and every later one as fdAT.
class ApngWriter {
public:
    Result<void> start(const engine::png::Header& h, const ByteBuffer& plte, const ByteBuffer& trns,
                       std::uint32_t frames, std::uint32_t plays) {
        if (frames == 0) return err("APNG encoder: frame count 0");
        out_.assign(std::begin(kSignature), std::end(kSignature));
        // Kept as the template for image(), which changes only the width and height for each
        // frame.
        header_ = h;
        ByteBuffer ihdr;
        put_u32(ihdr, h.width);
        put_u32(ihdr, h.height);
        // The three zeros are the compression method, the filter method and the interlace method,
        // so the output is not interlaced even if the source was.
        ihdr.insert(ihdr.end(), {h.bit_depth, static_cast<std::uint8_t>(h.color_type), 0, 0, 0});
        write_apng_chunk(out_, "IHDR", false, 0, ihdr);
        if (!plte.empty()) write_apng_chunk(out_, "PLTE", false, 0, plte);
        if (!plte.empty()) write_apng_chunk(out_, "tRNS", false, 0, trns);
        ByteBuffer actl;
        put_u32(actl, frames);
        put_u32(actl, plays);
        write_apng_chunk(out_, "acTL", false, 0, actl);
        return {};
    }

    void chunk(const Chunk& c) { copy_chunk_fresh(out_, c); }

    // The source fcTL with the new rectangle; delays, dispose and blend stay.
    void frame_control(Bytes source_fctl, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
        ByteBuffer d;
        for (std::uint32_t v : {w, h, x, y}) put_u32(d, v);
        // Bytes 20 to 25 hold the two delay numbers and the dispose and blend bytes. With the 16
        // bytes of the rectangle and the 4-byte sequence number this makes the 26 bytes of an
        // fcTL.
        d.insert(d.end(), source_fctl.begin() + 20, source_fctl.begin() + 26);
        write_apng_chunk(out_, "fcTL", true, sequence_++, d);
    }

    Result<void> image(std::uint32_t w, std::uint32_t h, const std::uint8_t* rows) {
        engine::png::Header fh = header_;
        fh.width = w;
        fh.height = h;
        // The choice is made once per image, before the flag changes, so all pieces of the first
        // image become IDAT even when there are several.
        const bool idat = !image_written_;
        image_written_ = true;
        // Palette indices are labels and not amounts, so differences between neighbours seldom
        // compress better than the plain bytes.
        const auto filter = fh.color_type == engine::png::ColorType::Palette ? engine::png::RowFilter::None
                                                                             : engine::png::RowFilter::Adaptive;
        return engine::png::deflate_rows(
            fh, rows, fh.row_bytes(), engine::png::kDefaultLevel,
            [&](std::span<const std::uint8_t> piece) -> Result<void> {
                if (idat)
                    write_apng_chunk(out_, "IDAT", false, 0, piece);
                else
                    write_apng_chunk(out_, "fdAT", true, sequence_++, piece);
                return {};
            },
            {}, filter);
    }

    ByteBuffer finish() && {
        write_apng_chunk(out_, "IEND", false, 0, {});
        return std::move(out_);
    }

private:
    ByteBuffer out_;
    engine::png::Header header_;
    std::uint32_t sequence_ = 0;
    bool image_written_ = false;
};

// Chooses the chunks that keep their meaning after re-encoding. PLTE, tRNS and acTL are not among
// them because the writer makes its own.
bool carried_over(const Chunk& c, std::uint8_t source_color, bool strip) {
    if (c.is("cHRM") || c.is("gAMA") || c.is("pHYs") || c.is("sRGB")) return true;
    // The output is palette or RGBA, so a profile is kept only for a source of colour type 2, 3 or
    // 6; a greyscale profile would not fit.
    if (c.is("iCCP")) return source_color == 2 || source_color == 3 || source_color == 6;
    if (c.is("eXIf") || c.is("iTXt") || c.is("tEXt") || c.is("tIME") || c.is("zTXt")) return !strip;
    return false;
}

}  // namespace

Result<ByteBuffer> reencode_apng(Bytes in, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
                                 std::uint32_t th, std::uint8_t quality, bool strip) {
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    if (std::uint64_t(sw) * sh > kCanvasPixelLimit || std::uint64_t(tw) * th > kCanvasPixelLimit)
        return err(kPixelLimitText);
    if (sw == 0 || sh == 0 || tw == 0 || th == 0) return err("Invalid APNG canvas size");
    auto source = read_source(in);
    if (!source.ok()) return err(source.error());
    const Source& s = *source;

    // At quality 100 a palette source is written as RGBA too. The test for PLTE also guards the
    // dereference below.
    const bool palette_mode = quality <= 99 && s.color_type == kPalette && s.frame.plte.has_value();
    const bool resized = sw != tw || sh != th;
    PaletteRemap remap;
    ByteBuffer plte, trns;
    if (palette_mode) {
        remap = build_palette_remap(*s.frame.plte, s.frame.trns.value_or(Bytes{}), quality, resized);
        // Each RGBA entry is split into three PLTE bytes and one tRNS byte, so both chunks
        // describe the same indices.
        for (const auto& e : remap.palette) {
            plte.insert(plte.end(), e.begin(), e.begin() + 3);
            trns.push_back(e[3]);
        }
    }

    const bool default_image = !s.first_fctl.has_value();
    // An IDAT image without an fcTL is not counted in acTL. With 3 frames announced, 4 images are
    // then read, and the output still announces 3.
    const std::uint64_t to_read = std::uint64_t(s.frames) + (default_image ? 1 : 0);
    if (to_read > 0xffffffffu) return err(kPixelLimitText);

    engine::png::Header header;
    header.width = tw;
    header.height = th;
    header.bit_depth = 8;
    header.color_type = palette_mode ? engine::png::ColorType::Palette : engine::png::ColorType::RGBA;
    ApngWriter writer;
    QV_TRY(writer.start(header, plte, trns, s.frames, s.plays));
    std::size_t pos = 8;
    // Goes through the whole input before any image is written, so carried-over chunks that stood
    // after the image data move ahead of it.
    while (const auto c = read_chunk(in, pos)) {
        if (carried_over(*c, s.color_type, strip)) writer.chunk(*c);
        pos = c->end();
    }

    std::uint64_t allowance = kPixelAllowance;
    FrameWalker walker(in, s);
    for (std::uint64_t i = 0; i < to_read; ++i) {
        auto frame = walker.next();
        if (!frame.ok()) return err(frame.error());
        const bool is_default = i == 0 && default_image;
        if (!is_default && !frame->fctl) return err("Invalid APNG frame");
        // The default image has no fcTL and fills the source canvas at offset 0.
        std::uint32_t fw = sw, fh = sh, fx = 0, fy = 0;
        if (!is_default) {
            const std::uint8_t* f = frame->fctl->data();
            fw = get_u32(f + 4);
            fh = get_u32(f + 8);
            fx = get_u32(f + 12);
            fy = get_u32(f + 16);
        }
        // Checked before the frame buffer exists.
        if (std::uint64_t(fw) * fh * 4 > kFrameBufferLimit) return err(kPixelLimitText);
        auto decoded = decode_frame(s.frame, fw, fh, frame->data);
        if (!decoded.ok()) return err(decoded.error());

        const auto [x2, w2] = scale_span(fx, fw, sw, tw);
        const auto [y2, h2] = scale_span(fy, fh, sh, th);
        // The larger of the two sizes is charged, as shrinking costs the decoding and enlarging
        // costs the output. A 100 x 100 frame enlarged to 200 x 200 costs 40,000.
        const std::uint64_t cost = std::max(std::uint64_t(fw) * fh, std::uint64_t(w2) * h2);
        if (allowance < cost) return err(kPixelLimitText);
        allowance -= cost;

        if (decoded->palette) return err("Invalid APNG palette");
        engine::PixelImage img;
        img.width = fw;
        img.height = fh;
        img.layout = engine::Layout::RGBA8;
        img.data = expand_to_rgba(decoded->samples, decoded->channels);
        decoded->samples = {};
        if (img.data.size() < std::uint64_t(fw) * fh * 4) return err("Invalid APNG frame pixels");
        img.data.resize(std::size_t(fw) * fh * 4);
        auto scaled = engine::resize_image(std::move(img), w2, h2);
        if (!scaled.ok()) return err(scaled.error());

        // Declared outside the branch because rows may point into it until the image is written.
        ByteBuffer indices;
        const std::uint8_t* rows = scaled->data.data();
        if (palette_mode) {
            indices = map_frame_to_palette(scaled->data, remap);
            rows = indices.data();
        } else {
            engine::posterize_for_quality(*scaled, quality);
        }
        // The default image goes out without an fcTL, which keeps it outside the animation and
        // leaves sequence number 0 for the first real frame.
        if (!is_default) writer.frame_control(*frame->fctl, w2, h2, x2, y2);
        QV_TRY(writer.image(w2, h2, rows));
    }
    QV_TRY(walker.finish());
    return std::move(writer).finish();
}

}  // namespace quorvex::apng
