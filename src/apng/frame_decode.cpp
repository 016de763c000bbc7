/*
 * Decodes one frame by building a small standalone PNG in memory and letting libpng read it back.
 * decode_frame assembles the stream and owns the buffers; run makes the libpng calls that fill
 * them and answers false on failure, with any error text left in the reader.
 */
#include "apng/frame_decode.h"

#include <csetjmp>

#include "engine/codec/png_memory.h"

namespace quorvex::apng {
namespace {

using engine::png_memory::Handles;
using engine::png_memory::Reader;
using engine::png_memory::on_read;

// Library calls only; every C++ object lives in the caller, so a longjmp skips no destructor.
bool run(Handles& h, Reader& rd, DecodedFrame& out, std::vector<png_bytep>& rows) {
    // libpng errors in the calls below jump back here, so out may be partly filled when false is
    // returned; decode_frame then drops it.
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &rd, on_read);
    // The compiled-in limits (1,000,000 px per side, 8,000,000 bytes per chunk) are below ours.
    png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(h.png, kFrameBufferLimit);
    png_read_info(h.png, h.info);
    const int color = png_get_color_type(h.png, h.info);
    const int depth = png_get_bit_depth(h.png, h.info);
    // The transforms have to be requested between png_read_info and png_read_update_info, which
    // works them into the row size and channel count read below.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
    if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
    if (depth == 16) png_set_strip_16(h.png);
    png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);

    const png_uint_32 ht = png_get_image_height(h.png, h.info);
    const std::uint64_t row_bytes = png_get_rowbytes(h.png, h.info);
    // Checked before the buffer is allocated. RGBA at 4096 x 4096 is exactly 67,108,864 bytes and
    // passes; one more row is refused.
    if (row_bytes * ht > kFrameBufferLimit) {
        rd.message = kPixelLimitText;
        return false;
    }
    out.channels = png_get_channels(h.png, h.info);
    out.palette = png_get_color_type(h.png, h.info) == PNG_COLOR_TYPE_PALETTE;
    out.samples.resize(static_cast<std::size_t>(row_bytes * ht));
    rows.resize(ht);
    for (png_uint_32 y = 0; y < ht; ++y) rows[y] = out.samples.data() + std::size_t(y) * row_bytes;
    // No png_read_end: it would inflate whatever follows the rows in the frame's data, and
    // nothing after them is used.
    png_read_image(h.png, rows.data());
    return true;
}

}  // namespace

Result<DecodedFrame> decode_frame(const FrameSource& source, std::uint32_t width, std::uint32_t height,
                                  Bytes zdata) {
    ByteBuffer stream(std::begin(kSignature), std::end(kSignature));
    ByteBuffer ihdr(source.ihdr.begin(), source.ihdr.end());
    ihdr.resize(13);
    ByteBuffer size;
    put_u32(size, width);
    put_u32(size, height);
    // Only the first 8 header bytes change; bit depth, colour type and interlacing stay the
    // source's, since the frame data is encoded with them.
    std::copy(size.begin(), size.end(), ihdr.begin());
    write_apng_chunk(stream, "IHDR", false, 0, ihdr);
    if (source.plte) write_apng_chunk(stream, "PLTE", false, 0, *source.plte);
    if (source.trns) write_apng_chunk(stream, "tRNS", false, 0, *source.trns);
    write_apng_chunk(stream, "IDAT", false, 0, zdata);
    write_apng_chunk(stream, "IEND", false, 0, {});

    Reader rd;
    rd.bytes = stream;
    // Declared after the stream and the reader, so it is destroyed before them.
    Handles h;
    if (!h.create(rd)) return err("PNG decoder could not be created");
    DecodedFrame out;
    std::vector<png_bytep> rows;
    if (!run(h, rd, out, rows)) return err(rd.message.empty() ? "PNG error" : rd.message);
    return out;
}

}  // namespace quorvex::apng
