/*
 * Reads GIF frames and composes them onto the logical screen. Reader lets giflib parse records and
 * extensions, but decodes the image data itself; both move the same position in State, which must
 * be right whenever control passes between them. Composer pulls raw frames from Reader, applies
 * the previous frame's disposal, draws the new one and hands out a copy of the canvas. Frames
 * therefore have to be taken in order. The still-image functions at the end use the first composed
 * frame, or only the header for the size.
 */
#include "engine/codec/gif_read.h"

#include <cstring>

#include <gif_lib.h>

#include "engine/animation/webp_anim.h"
#include "engine/codec/gif_lzw.h"
#include "engine/codec/recognise.h"

namespace quorvex::engine::gif {

// giflib keeps a pointer to this object as its user data. Holding it through a unique_ptr keeps
// that address fixed when a Reader is moved.
struct Reader::State {
    Bytes bytes;
    std::size_t pos = 0;
    GifFileType* gif = nullptr;
    ~State() {
        // The handle is null when opening failed, and then there is nothing to close.
        if (gif) {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    }
};

namespace {

int on_read(GifFileType* gif, GifByteType* dst, int n) {
    auto* s = static_cast<Reader::State*>(gif->UserData);
    // An empty or used-up buffer must not reach memcpy: its data pointer may be null.
    if (n <= 0 || s->pos >= s->bytes.size()) return 0;
    // Near the end of the data this returns fewer bytes than asked, which giflib treats as a
    // failed read.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->pos);
    std::memcpy(dst, s->bytes.data() + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
}

std::string gif_error(int code) {
    if (code == D_GIF_ERR_NO_IMAG_DSCR) return kNoImageText;
    const char* t = GifErrorString(code);
    return t ? t : "GIF decoding failed";
}

std::vector<Rgb> palette_of(const ColorMapObject* map) {
    std::vector<Rgb> out;
    // A missing colour map gives an empty palette; Composer then finds every index out of range
    // and draws nothing for that frame.
    if (!map || !map->Colors || map->ColorCount <= 0) return out;
    out.reserve(static_cast<std::size_t>(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i)
        out.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return out;
}

// Display rows of an interlaced frame in the order the lines arrive.
std::vector<std::uint32_t> interlaced_rows(std::uint32_t height) {
    std::vector<std::uint32_t> rows;
    rows.reserve(height);
    // Four passes fill the gaps: for a height of 10 the order is 0, 8, then 4, then 2, 6, then 1,
    // 3, 5, 7, 9.
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

// Skips a run of data sub-blocks from `pos`; false when the file ends inside it.
bool skip_sub_blocks(Bytes b, std::size_t& pos) {
    while (pos < b.size()) {
        const std::size_t n = b[pos];
        // A length byte can carry `pos` past the end; the loop condition catches that and the run
        // counts as cut off.
        pos += 1 + n;
        if (n == 0) return pos <= b.size();
    }
    return false;
}

}  // namespace

// Counts frames and their pixels by hopping over blocks without decompressing, so size limits can
// be checked before any frame is allocated. Damage ends the count early and keeps what was found
// so far.
Census census(Bytes b) {
    Census c;
    if (b.size() < 13) return c;
    std::size_t pos = 13;
    // The low three bits give the palette size: a value of 7 means 2 << 7 = 256 colours, or 768
    // bytes to skip.
    if (b[10] & 0x80) pos += 3 * (std::size_t{2} << (b[10] & 7));
    while (pos < b.size()) {
        const std::uint8_t kind = b[pos];
        if (kind == 0x21) {
            pos += 2;
            if (!skip_sub_blocks(b, pos)) break;
        } else if (kind == 0x2c) {
            if (pos + 10 > b.size()) break;
            const std::uint64_t w = le16(&b[pos + 5]), h = le16(&b[pos + 7]);
            const std::uint8_t flags = b[pos + 9];
            pos += 10;
            if (flags & 0x80) pos += 3 * (std::size_t{2} << (flags & 7));
            pos += 1;  // LZW minimum code size
            // Counted before its data is skipped, so a frame with truncated data is still
            // included.
            ++c.frames;
            c.frame_pixels += w * h;
            if (!skip_sub_blocks(b, pos)) break;
        } else {
            break;  // the trailer, or damage that the decoder reports itself
        }
    }
    return c;
}

// The constructor, moves and destructor are defined here, where State is a complete type that
// unique_ptr can destroy.
Reader::Reader(std::unique_ptr<State> s) : s_(std::move(s)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(Bytes bytes, bool first_frame_only) {
    // giflib reads "GIF" and any version: a damaged signature is refused as every other
    // road refuses it.
    if (!recognise_format(bytes)) return err(kUnknownFormatText);
    auto s = std::make_unique<State>();
    s->bytes = bytes;
    int e = 0;
    s->gif = DGifOpen(s.get(), on_read, &e);
    if (!s->gif) return err(gif_error(e));
    // Four bytes per pixel are charged across the frames' own areas. A caller that wants just the
    // first frame is not held to the animation limit.
    if (!first_frame_only && census(bytes).frame_pixels * 4 > animation_frame_cap())
        return err(kAnimationFrameCapText);
    Reader r(std::move(s));
    // Copied once, as frames without a local palette fall back to it.
    r.global_palette_ = palette_of(r.s_->gif->SColorMap);
    return r;
}

std::uint16_t Reader::screen_width() const { return static_cast<std::uint16_t>(s_->gif->SWidth); }
std::uint16_t Reader::screen_height() const { return static_cast<std::uint16_t>(s_->gif->SHeight); }
int Reader::background_index() const { return s_->gif->SBackGroundColor; }

Result<std::optional<RawFrame>> Reader::next_frame() {
    if (done_) return std::optional<RawFrame>{};
    GifFileType* gif = s_->gif;
    // Starts afresh on each call, so a graphic control extension affects only the image that
    // follows it.
    GraphicControl control;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return err(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) {
            done_ = true;
            // A file that reaches its trailer without an image is an error, whereas the end after
            // at least one frame is an empty optional.
            if (frames_read_ == 0) return err(kNoImageText);
            return std::optional<RawFrame>{};
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return err(gif_error(gif->Error));
            bool looping_app = false;
            if (block && code == GRAPHICS_EXT_FUNC_CODE) {
                GraphicsControlBlock gcb{};
                // Byte 0 of a giflib extension block is its length. A graphic control block of any
                // length but 4 is ignored and the defaults stay.
                if (block[0] == 4 && DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    control.disposal = gcb.DisposalMode;
                    control.transparent_index = gcb.TransparentColor;
                    control.delay_cs = static_cast<std::uint16_t>(gcb.DelayTime);
                    control.user_input = gcb.UserInputFlag;
                }
            } else if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11) {
                looping_app = std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                              std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0;
            }
            // Remaining sub-blocks are drained for all extensions, since the next record starts
            // only after them. For a looping extension, the bytes 3, 1, 5, 0 mean length 3, id 1
            // and a loop count of 5, low byte first.
            for (;;) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return err(gif_error(gif->Error));
                if (!block) break;
                if (looping_app && block[0] >= 3 && block[1] == 1)
                    loop_count_ = static_cast<std::uint16_t>(block[2] | block[3] << 8);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        // giflib reads the descriptor and the minimum code size, and refuses a size above
        // 8 after reading it; the image data that follows is ours to decode either way.
        const bool described = DGifGetImageDesc(gif) != GIF_ERROR;
        // giflib's last read was the minimum code size byte, so the position is now at the first
        // data sub-block and the byte before it is that size.
        const std::size_t at = s_->pos;
        const int min_code_size = at > 0 && at <= s_->bytes.size() ? s_->bytes[at - 1] : 0;
        // A refusal is overridden only for a failed-read error with a size of 9 to 11, which
        // decode_lzw accepts. Other errors stand.
        if (!described && !(gif->Error == D_GIF_ERR_READ_FAILED && min_code_size > 8 && min_code_size <= 11))
            return err(gif_error(gif->Error));
        const GifImageDesc& d = gif->Image;
        if (d.Width < 0 || d.Height < 0) return err(gif_error(D_GIF_ERR_WRONG_RECORD));
        const std::uint64_t area = std::uint64_t(d.Width) * std::uint64_t(d.Height);
        // Checked before the index buffer is allocated, because the descriptor alone can claim up
        // to 65535 x 65535 pixels.
        if (area > kFrameMemoryLimit) return err(kFrameMemoryLimitText);
        RawFrame f;
        f.left = static_cast<std::uint16_t>(d.Left);
        f.top = static_cast<std::uint16_t>(d.Top);
        f.width = static_cast<std::uint16_t>(d.Width);
        f.height = static_cast<std::uint16_t>(d.Height);
        f.interlaced = d.Interlace;
        f.local_palette = d.ColorMap != nullptr;
        f.palette = f.local_palette ? palette_of(d.ColorMap) : global_palette_;
        f.control = control;
        f.indices.resize(static_cast<std::size_t>(area));
        std::vector<std::uint8_t> stored;  // interlaced lines in the order they arrive
        if (f.interlaced) stored.resize(f.indices.size());
        // Interlaced data goes to a side buffer first, as its lines arrive out of display order.
        const auto lzw = decode_lzw(s_->bytes, at, min_code_size, f.interlaced ? stored.data() : f.indices.data(),
                                    f.indices.size());
        switch (lzw.failure) {
            case LzwFailure::None: break;
            case LzwFailure::Truncated: return err(gif_error(D_GIF_ERR_READ_FAILED));
            case LzwFailure::Defect: return err(gif_error(D_GIF_ERR_IMAGE_DEFECT));
            case LzwFailure::EndTooSoon: return err(gif_error(D_GIF_ERR_EOF_TOO_SOON));
        }
        // giflib did not read the image data, so the shared position is moved past it. Without
        // this, giflib would take compressed bytes for the next record.
        s_->pos = lzw.end;
        // A frame of no pixels has no rows to put in order (and empty buffers to copy from).
        if (f.interlaced && !f.indices.empty()) {
            // Line i of the data belongs at row order[i]: with a height of 10, the second line to
            // arrive is display row 8.
            const auto order = interlaced_rows(f.height);
            for (std::uint32_t i = 0; i < f.height; ++i)
                std::memcpy(f.indices.data() + std::size_t{order[i]} * f.width, stored.data() + std::size_t{i} * f.width,
                            f.width);
        }
        ++frames_read_;
        return std::optional<RawFrame>(std::move(f));
    }
}

// Adds limits that Reader does not check: one canvas must fit the frame memory limit and neither
// side may be zero.
Result<Composer> Composer::open(Bytes bytes, bool first_frame_only) {
    auto r = Reader::open(bytes, first_frame_only);
    if (!r) return err(r.error());
    const std::uint32_t w = r->screen_width(), h = r->screen_height();
    if (std::uint64_t{w} * h * 4 > kFrameMemoryLimit) return err(kFrameMemoryLimitText);
    if (w == 0 || h == 0) return err("GIF logical screen has a zero width or height");
    // Each composed frame is a full canvas however small its own area, so the cost is frames x
    // width x height x 4: 100 frames of 1000x1000 come to 400 million bytes.
    if (!first_frame_only && census(bytes).frames * w * h * 4 > animation_frame_cap())
        return err(kAnimationFrameCapText);
    Composer c(std::move(*r));
    c.canvas_.width = w;
    c.canvas_.height = h;
    c.canvas_.layout = Layout::RGBA8;
    // The canvas begins as transparent black, so areas no frame has drawn stay transparent.
    c.canvas_.data.assign(std::size_t{w} * h * 4, 0);
    return c;
}

Result<std::optional<ComposedFrame>> Composer::next_frame() {
    const std::uint32_t cw = canvas_.width, ch = canvas_.height;
    // Disposal waits until the next call because it must not show in the canvas already handed out
    // for that frame.
    if (pending_dispose_) {
        const RawFrame& p = *pending_dispose_;
        if (p.control.disposal == 2) {
            // The frame may reach past the canvas, so the cleared area is clipped: left 90 and
            // width 20 on a canvas 100 wide stop at 100. Cleared pixels become transparent, not
            // the background colour.
            const std::uint32_t x1 = std::min<std::uint32_t>(cw, std::uint32_t{p.left} + p.width);
            const std::uint32_t y1 = std::min<std::uint32_t>(ch, std::uint32_t{p.top} + p.height);
            for (std::uint32_t y = p.top; y < y1; ++y)
                if (p.left < x1)
                    std::memset(canvas_.data.data() + (std::size_t{y} * cw + p.left) * 4, 0,
                                std::size_t{x1 - p.left} * 4);
        } else if (p.control.disposal == 3) {
            // Puts back the canvas saved before that frame was drawn. Swapping avoids a copy, and
            // the leftover contents are overwritten at the next save.
            canvas_.data.swap(saved_);
        }
        pending_dispose_.reset();
    }
    auto raw = reader_.next_frame();
    if (!raw) return err(raw.error());
    if (!*raw) return std::optional<ComposedFrame>{};
    RawFrame& f = **raw;
    // Must come before drawing and after the previous frame's disposal, so that the copy is
    // exactly what this frame covers.
    if (f.control.disposal == 3) saved_ = canvas_.data;
    const std::size_t pal = f.palette.size();
    for (std::uint32_t fy = 0; fy < f.height; ++fy) {
        const std::uint32_t y = std::uint32_t{f.top} + fy;
        if (y >= ch) break;
        for (std::uint32_t fx = 0; fx < f.width; ++fx) {
            const std::uint32_t x = std::uint32_t{f.left} + fx;
            if (x >= cw) break;
            const std::uint8_t idx = f.indices[std::size_t{fy} * f.width + fx];
            // Transparent pixels and indices beyond the palette leave the canvas as it was, which
            // lets earlier frames show through.
            if (idx >= pal || idx == f.control.transparent_index) continue;
            std::uint8_t* px = canvas_.data.data() + (std::size_t{y} * cw + x) * 4;
            px[0] = f.palette[idx].r;
            px[1] = f.palette[idx].g;
            px[2] = f.palette[idx].b;
            px[3] = 255;
        }
    }
    ComposedFrame out;
    // A copy, since the canvas is the base for the next frame.
    out.canvas = canvas_;
    // GIF delays are in hundredths of a second; times ten gives milliseconds, so 7 becomes 70.
    out.delay_numerator = std::uint32_t{f.control.delay_cs} * 10;
    out.control = f.control;
    // Disposal needs only the frame's position, size and control, so its pixels and palette are
    // released before it is kept.
    f.indices.clear();
    f.indices.shrink_to_fit();
    f.palette.clear();
    pending_dispose_ = std::move(f);
    return std::optional<ComposedFrame>(std::move(out));
}

}  // namespace quorvex::engine::gif

namespace quorvex::engine {

Result<Dimensions> probe_gif(ByteSource& src) {
    std::uint8_t b[10];
    QV_TRY(src.read_exact(0, b, 10, "GIF header is truncated"));
    if (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0)
        return err("Not a GIF file: bad signature");
    // This is the logical screen size, which matches the canvas decode_gif returns even when the
    // first frame is smaller.
    return checked_dimensions(le16(b + 6), le16(b + 8));
}

Result<RasterImage> decode_gif(Bytes bytes) {
    // Asking for the first frame only skips the animation limits, so a long animation can still be
    // opened as a still image.
    auto c = gif::Composer::open(bytes, true);
    if (!c) return err(c.error());
    auto f = c->next_frame();
    if (!f) return err(f.error());
    if (!*f) return err(gif::kNoImageText);
    RasterImage r;
    r.image = std::move((*f)->canvas);
    return r;
}

}  // namespace quorvex::engine
