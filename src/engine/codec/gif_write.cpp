/*
 * Turns RGBA pixels or ready-made indexed frames into a GIF held in memory, with giflib doing the
 * encoding. giflib passes its output to append_output, which collects it in the vector owned by
 * State; finish closes the giflib handle and moves that vector out. The order is create, then
 * write_loop if wanted, then write_frame per image, then finish, after which the handle is null
 * and the writer takes no more frames. write_gif runs this sequence for a single picture, with
 * gif_frame_from_rgba choosing the palette.
 */
#include "engine/pixels/pixel_view.h"
#include "engine/codec/gif_write.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/codec/image_writers.h"
#include "engine/pixels/neuquant.h"

namespace quorvex::engine {

namespace {

std::string gif_error(int code) {
    const char* s = GifErrorString(code);
    return s ? std::string(s) : "GIF writer: error " + std::to_string(code);
}

// giflib wants a power-of-two table of at least 2 entries: pad with black.
ColorMapObject* make_map(const std::vector<std::uint8_t>& rgb) {
    const int n = static_cast<int>(rgb.size() / 3);
    // Doubles from 2 until the colours fit: 5 colours give a table of 8, the last three black.
    // GifMakeMapObject copies the entries, so the local vector may go away on return.
    int size = 2;
    while (size < n) size <<= 1;
    std::vector<GifColorType> colors(size, GifColorType{0, 0, 0});
    for (int i = 0; i < n; ++i) colors[i] = GifColorType{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    return GifMakeMapObject(size, colors.data());
}

// UserData is the vector address given to EGifOpen. Returning len tells giflib that the whole
// chunk was taken; a smaller count would count as a write error.
int append_output(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

}  // namespace

// Lives on the heap behind a unique_ptr because giflib keeps the address of `bytes`: moving a
// GifWriter moves only the pointer. An unfinished writer closes its handle in the destructor body,
// while `bytes` still exists to receive what closing writes.
struct GifWriter::State {
    std::vector<std::uint8_t> bytes;
    GifFileType* gif = nullptr;
    bool global_table = false;
    ~State() {
        if (gif) {
            int e = 0;
            EGifCloseFile(gif, &e);
        }
    }
};

GifWriter::GifWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The moves and the destructor are defaulted here, where State is a complete type that unique_ptr
// can delete.
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

Result<GifWriter> GifWriter::create(std::uint16_t width, std::uint16_t height,
                                    const std::vector<std::uint8_t>& global_palette, std::uint8_t background) {
    auto s = std::make_unique<State>();
    int e = 0;
    s->gif = EGifOpen(&s->bytes, append_output, &e);
    if (!s->gif) return err(gif_error(e));
    // Selects GIF89a, which the extension blocks need. It must come before the screen descriptor,
    // since that call writes the version header.
    EGifSetGifVersion(s->gif, true);
    ColorMapObject* map = global_palette.empty() ? nullptr : make_map(global_palette);
    if (!global_palette.empty() && !map) return err(gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
    const int bits = map ? map->BitsPerPixel : 8;
    const int rc = EGifPutScreenDesc(s->gif, width, height, bits, background, map);
    // giflib has taken its own copy of the table, so the map is freed whether or not the call
    // succeeded; a null map is accepted.
    GifFreeMapObject(map);
    if (rc != GIF_OK) return err(gif_error(s->gif->Error));
    // Lets write_frame accept a frame without a palette of its own.
    s->global_table = !global_palette.empty();
    return GifWriter(std::move(s));
}

Result<void> GifWriter::write_loop(std::uint16_t repeat_count) {
    GifFileType* g = s_->gif;
    const GifByteType app[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block id 1, then the count with its low byte first: 300 is stored as 44, 1 (44 + 1 *
    // 256).
    const GifByteType sub[3] = {1, static_cast<GifByteType>(repeat_count & 0xff),
                                static_cast<GifByteType>(repeat_count >> 8)};
    if (EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(g, sizeof app, app) != GIF_OK ||
        EGifPutExtensionBlock(g, sizeof sub, sub) != GIF_OK || EGifPutExtensionTrailer(g) != GIF_OK)
        return err(gif_error(g->Error));
    return {};
}

Result<void> GifWriter::write_frame(const GifFrame& f) {
    GifFileType* g = s_->gif;
    // The line writer below reads width bytes per row straight from `indices`, so the exact size
    // match keeps it inside the buffer.
    if (f.width == 0 || f.height == 0 || f.indices.size() != std::size_t(f.width) * f.height)
        return err("GIF writer: frame pixels do not match its size");
    // An empty palette passes only when create wrote a global table. More than 256 colours could
    // not be addressed by one-byte indices, and a length not divisible by 3 would leave a partial
    // triple.
    if ((f.palette.empty() && !s_->global_table) || f.palette.size() > 256 * 3 || f.palette.size() % 3)
        return err("GIF writer: a frame needs 1 to 256 palette colours");
    // The graphic control block applies to the image that follows it, so it is written before the
    // image descriptor.
    GraphicsControlBlock gcb;
    gcb.DisposalMode = f.disposal;
    gcb.UserInputFlag = f.user_input;
    gcb.DelayTime = f.delay;
    gcb.TransparentColor = f.transparent ? *f.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) != GIF_OK)
        return err(gif_error(g->Error));
    ColorMapObject* map = f.palette.empty() ? nullptr : make_map(f.palette);
    if (!f.palette.empty() && !map) return err(gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
    const int rc = EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlaced, map);
    GifFreeMapObject(map);
    if (rc != GIF_OK) return err(gif_error(g->Error));
    auto put = [&](int y) -> bool {
        return EGifPutLine(g, const_cast<GifPixelType*>(f.indices.data() + std::size_t(y) * f.width), f.width) == GIF_OK;
    };
    if (f.interlaced) {
        // Rows are stored in display order and only sent in pass order. With height 10 the passes
        // send 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < f.height; y += step[pass])
                if (!put(y)) return err(gif_error(g->Error));
    } else {
        for (int y = 0; y < f.height; ++y)
            if (!put(y)) return err(gif_error(g->Error));
    }
    return {};
}

Result<std::vector<std::uint8_t>> GifWriter::finish() {
    int e = 0;
    GifFileType* g = s_->gif;
    // Cleared before closing, so that State's destructor does not close the same handle again.
    // Closing writes the trailer, hence `bytes` is complete only after it succeeds.
    s_->gif = nullptr;
    if (EGifCloseFile(g, &e) != GIF_OK) return err(gif_error(e));
    return std::move(s_->bytes);
}

GifFrame gif_frame_from_rgba(const std::uint8_t* rgba, std::uint16_t width, std::uint16_t height, int speed) {
    GifFrame f;
    f.width = width;
    f.height = height;
    const std::size_t n = std::size_t(width) * height;
    // Alpha 0 -> (0,0,0,0), any other alpha -> 255.
    std::vector<std::uint8_t> px(n * 4);
    bool has_transparent = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* s = rgba + i * 4;
        std::uint8_t* d = px.data() + i * 4;
        if (s[3] == 0) {
            // Hidden colours under alpha 0 are wiped, so all transparent pixels share one key and
            // take one palette slot. Opaque black stays distinct through its alpha of 255.
            d[0] = d[1] = d[2] = d[3] = 0;
            has_transparent = true;
        } else {
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
    }
    auto key = [&](std::size_t i) {
        std::uint32_t k;
        // Packs the four bytes into one integer for hashing. Byte order does not matter, as keys
        // are only compared for equality.
        std::memcpy(&k, px.data() + i * 4, 4);
        return k;
    };

    // The first pass only counts distinct colours and stops at the 257th; exactly 256 still fit.
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
        if (exact.count(key(i))) continue;
        if (exact.size() == 256) fits = false;
        else exact.emplace(key(i), 0);
    }
    f.indices.resize(n);
    if (fits) {
        // Palette in order of first appearance.
        exact.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t k = key(i);
            auto it = exact.find(k);
            if (it == exact.end()) {
                // The map's size before insertion is the next free index, at most 255 here. Pixels
                // red, blue, red give the palette red, blue and the indices 0, 1, 0.
                const auto idx = static_cast<std::uint8_t>(exact.size());
                it = exact.emplace(k, idx).first;
                f.palette.insert(f.palette.end(), {px[i * 4], px[i * 4 + 1], px[i * 4 + 2]});
                if (px[i * 4 + 3] == 0) f.transparent = idx;
            }
            f.indices[i] = it->second;
        }
        return f;
    }

    // Learn from the opaque pixels only; the transparent colour gets its own entry.
    std::vector<std::uint8_t> opaque;
    // Without transparency the quantiser learns from px directly. With it, opaque pixels are
    // gathered first; they cannot be empty, because more than 256 distinct keys include at most
    // one transparent one.
    const std::uint8_t* learn = px.data();
    std::size_t learn_n = n;
    if (has_transparent) {
        opaque.reserve(n * 4);
        for (std::size_t i = 0; i < n; ++i)
            if (px[i * 4 + 3]) opaque.insert(opaque.end(), px.begin() + i * 4, px.begin() + i * 4 + 4);
        learn = opaque.data();
        learn_n = opaque.size() / 4;
    }
    const NeuQuant nq(learn, learn_n * 4, has_transparent ? 255 : 256, speed);
    f.palette = nq.rgb_palette();
    if (has_transparent) {
        // The reserved entry follows the learnt colours, so with 255 of them its index is 255.
        f.transparent = static_cast<std::uint8_t>(nq.size());
        f.palette.insert(f.palette.end(), {0, 0, 0});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = px.data() + i * 4;
        // Transparent pixels bypass the colour search, which could otherwise map them to a learnt
        // dark colour and make them visible.
        f.indices[i] = p[3] == 0 ? *f.transparent : static_cast<std::uint8_t>(nq.index_of(p));
    }
    return f;
}

Result<std::vector<std::uint8_t>> write_gif(const PixelImage& image) {
    // Checked before the casts to 16 bits below, which would silently wrap a larger side: 65536
    // would become 0.
    if (image.width > 65535 || image.height > 65535)
        return err("GIF writer: image sides must be at most 65535 pixels");
    // Storage for a converted copy; `rgba` may point into it, so it has to live until the frame is
    // built.
    PixelImage converted;
    const PixelImage* rgba = &as_rgba8(image, converted);
    const auto w = static_cast<std::uint16_t>(rgba->width), h = static_cast<std::uint16_t>(rgba->height);
    auto writer = GifWriter::create(w, h);
    if (!writer.ok()) return err(writer.error());
    // Sample factor 1 is the most thorough setting, used only when there are more than 256
    // colours. An image with a zero side is refused by write_frame.
    QV_TRY(writer->write_frame(gif_frame_from_rgba(rgba->data.data(), w, h, 1)));
    return writer->finish();
}

}  // namespace quorvex::engine
