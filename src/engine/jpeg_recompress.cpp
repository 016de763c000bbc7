/*
 * Re-encodes a JPEG by passing decoded RGB rows to the encoder in groups of at most 16. The rows
 * come either from a decoder running in step with the encoder or from an earlier prepare_jpeg_rows
 * result that a PreparedJpegUse has made current on this thread. All library state for one attempt
 * sits in a Codec owned by the public function, so a library error can jump out of a step function
 * and cleanup still happens. The step functions answer with a Step, which becomes bytes, an error
 * text, or nullopt for an image that needs the whole decode.
 */
#include "engine/jpeg_recompress.h"

#include <algorithm>
#include <cstdlib>

#include "common/cancel.h"
#include "engine/jpeg_rows.h"
#include "engine/jpeg_setup.h"
// jerror.h comes after jpeglib.h (through jpeg_rows.h).
#include <jerror.h>

namespace quorvex::engine {

namespace {

constexpr JDIMENSION kRowsPerStep = 16;
constexpr std::size_t kFirstRowOutputBytes = 65536;

// The encoder's output in one growing block that this file owns. The library's memory
// destination only hands its block over at the end of a whole image, so a run abandoned
// in the middle (a decode error, a cancel) would leave its caller a pointer to an
// already-freed first block.
struct RowOutput {
    // Must stay the first member: the library holds a pointer to pub, and the callbacks cast it
    // back to RowOutput.
    jpeg_destination_mgr pub{};
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

// Raises the library's own out-of-memory error. error_exit does not return, so the callers use
// their pointer afterwards without another test.
void row_output_oom(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 10;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

void row_output_start(j_compress_ptr cinfo) {
    auto* o = reinterpret_cast<RowOutput*>(cinfo->dest);
    if (!o->data) {
        o->data = static_cast<unsigned char*>(std::malloc(kFirstRowOutputBytes));
        if (!o->data) row_output_oom(cinfo);
        o->capacity = kFirstRowOutputBytes;
    }
    o->pub.next_output_byte = o->data;
    o->pub.free_in_buffer = o->capacity;
}

// The library calls this when the block is full, so all of the old capacity counts as written and
// free_in_buffer is not consulted. A full block of 65536 bytes becomes 131072, with writing
// resumed at offset 65536. If realloc fails, data still points to the old block, which ~Codec
// frees.
boolean row_output_grow(j_compress_ptr cinfo) {
    auto* o = reinterpret_cast<RowOutput*>(cinfo->dest);
    const std::size_t bigger = o->capacity * 2;
    auto* p = static_cast<unsigned char*>(std::realloc(o->data, bigger));
    if (!p) row_output_oom(cinfo);
    o->data = p;
    o->pub.next_output_byte = p + o->capacity;
    o->pub.free_in_buffer = bigger - o->capacity;
    o->capacity = bigger;
    return TRUE;
}

void row_output_end(j_compress_ptr cinfo) {
    auto* o = reinterpret_cast<RowOutput*>(cinfo->dest);
    // The free space left at the end gives the length: a capacity of 131072 with 31072 bytes free
    // means 100000 used.
    o->used = o->capacity - o->pub.free_in_buffer;
}

struct Codec {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg::Failure in_failure{};
    jpeg::Failure out_failure{};
    std::jmp_buf jump;
    // Set right after each create call, so the destructor does not destroy a struct that was never
    // initialised.
    bool in_created = false;
    bool out_created = false;
    RowOutput output;
    // Runs in the caller's frame after the step function has returned, whether it finished, was
    // cancelled or came back through the jump.
    ~Codec() {
        if (out_created) jpeg_destroy_compress(&out);
        if (in_created) jpeg_destroy_decompress(&in);
        std::free(output.data);
    }
};

enum class Step { done, whole_decode, failed, cancelled };

// Every library call lives here and nothing in this frame has a destructor, so a longjmp
// skips none.
Step run(Codec& c, Bytes bytes, const ResizeFields& resize, int quality) {
    // The error managers go in before the create calls, which can already fail and which keep the
    // err pointer while clearing the rest of the struct.
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    if (!jpeg::start_rgb_rows(c.in, bytes, resize)) return Step::whole_decode;
    const JDIMENSION w = c.in.output_width, h = c.in.output_height;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    // The destination is set after jpeg_create_compress, which would have cleared it, and before
    // jpeg_start_compress, which calls init_destination.
    c.output.pub.init_destination = row_output_start;
    c.output.pub.empty_output_buffer = row_output_grow;
    c.output.pub.term_destination = row_output_end;
    c.out.dest = &c.output.pub;
    jpeg::configure_compressor(c.out, w, h, quality);
    jpeg_start_compress(&c.out, TRUE);
    // The row buffer comes from the decoder's image pool, so the library releases it on finish,
    // error or cancel, and this frame needs no owning object.
    JSAMPARRAY rows = (*c.in.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c.in), JPOOL_IMAGE, w * 3,
                                                 kRowsPerStep);
    while (c.in.output_scanline < c.in.output_height) {
        if (cancel::requested()) return Step::cancelled;
        // The decoder may deliver fewer rows than asked for, so the encoder is given n rows, not
        // kRowsPerStep.
        const JDIMENSION n = jpeg_read_scanlines(&c.in, rows, kRowsPerStep);
        if (n == 0) return Step::whole_decode;  // a suspending source; ours never suspends
        jpeg_write_scanlines(&c.out, rows, n);
    }
    // The decoder finishes first: its complaints about the end of the file are what the
    // whole decode would answer.
    jpeg_finish_decompress(&c.in);
    jpeg_finish_compress(&c.out);
    return Step::done;
}

// The same encode from rows decoded before.
Step run_from_prepared(Codec& c, const PreparedJpegRows& p, int quality) {
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    c.output.pub.init_destination = row_output_start;
    c.output.pub.empty_output_buffer = row_output_grow;
    c.output.pub.term_destination = row_output_end;
    c.out.dest = &c.output.pub;
    jpeg::configure_compressor(c.out, p.width, p.height, quality);
    jpeg_start_compress(&c.out, TRUE);
    JSAMPROW rows[kRowsPerStep];
    const std::size_t stride = std::size_t(p.width) * 3;
    // jpeg_write_scanlines advances next_scanline, which drives the loop. A height of 50 is
    // written as 16, 16, 16 and 2 rows.
    while (c.out.next_scanline < p.height) {
        if (cancel::requested()) return Step::cancelled;
        const JDIMENSION n = std::min<JDIMENSION>(kRowsPerStep, p.height - c.out.next_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPLE*>(p.rgb.data() + (c.out.next_scanline + i) * stride);
        jpeg_write_scanlines(&c.out, rows, n);
    }
    jpeg_finish_compress(&c.out);
    return Step::done;
}

// The whole decode into `p.rgb`, under the same set-up as run's.
Step decode_for_later(Codec& c, Bytes bytes, PreparedJpegRows& p) {
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    if (!jpeg::start_rgb_rows(c.in, bytes, ResizeFields{})) return Step::whole_decode;
    p.width = c.in.output_width;
    p.height = c.in.output_height;
    // The vector belongs to the caller, so a later longjmp out of this function skips no
    // destructor.
    p.rgb.resize(std::size_t(p.width) * 3 * p.height);
    JSAMPROW rows[kRowsPerStep];
    while (c.in.output_scanline < c.in.output_height) {
        if (cancel::requested()) return Step::cancelled;
        // The decoder is always offered 16 row pointers, so those past the end repeat the last row
        // to stay inside the buffer. With height 50 and scanline 48 they are rows 48 and 49, then
        // 49 another 14 times.
        for (JDIMENSION i = 0; i < kRowsPerStep; ++i)
            rows[i] = p.rgb.data() +
                      std::size_t(std::min<JDIMENSION>(c.in.output_scanline + i, p.height - 1)) * p.width * 3;
        if (jpeg_read_scanlines(&c.in, rows, kRowsPerStep) == 0) return Step::whole_decode;
    }
    jpeg_finish_decompress(&c.in);
    return Step::done;
}

// Borrowed, not owned: the rows must outlive the PreparedJpegUse that put them here. Other threads
// do not see them.
thread_local const PreparedJpegRows* prepared_rows_in_use = nullptr;

// Compares the whole source, not just its length, since stored rows from another image would give
// a wrong picture. The resize fields must also leave the size unchanged, because these rows were
// decoded without them.
bool prepared_rows_fit(const PreparedJpegRows* p, Bytes bytes, const ResizeFields& resize) {
    if (!p || !std::equal(bytes.begin(), bytes.end(), p->source.begin(), p->source.end())) return false;
    const auto [w, h] = resize_target(p->width, p->height, resize);
    return w == p->width && h == p->height;
}

}  // namespace

// Uses can nest: each remembers the pointer it replaced, so they must end in reverse order on the
// thread that began them.
PreparedJpegUse::PreparedJpegUse(const PreparedJpegRows* rows) : previous_(prepared_rows_in_use) {
    prepared_rows_in_use = rows;
}

PreparedJpegUse::~PreparedJpegUse() { prepared_rows_in_use = previous_; }

std::optional<PreparedJpegRows> prepare_jpeg_rows(Bytes bytes) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    PreparedJpegRows p;
    Codec c;
    // A decode error or a cancel also gives nullopt here, without its text. A later
    // recompress_jpeg_rows then decodes for itself and reports what it meets.
    if (decode_for_later(c, bytes, p) != Step::done) return std::nullopt;
    p.source.assign(bytes.begin(), bytes.end());
    return p;
}

std::optional<Result<ByteBuffer>> recompress_jpeg_rows(Bytes bytes, const ResizeFields& resize,
                                                       std::uint8_t quality) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    Codec c;
    const PreparedJpegRows* prepared = prepared_rows_in_use;
    const Step step = prepared_rows_fit(prepared, bytes, resize) ? run_from_prepared(c, *prepared, quality)
                                                                  : run(c, bytes, resize, quality);
    switch (step) {
        case Step::whole_decode: return std::nullopt;
        // The decoder's message takes precedence. With prepared rows no decoder ran, so its
        // message is empty and the encoder's is used.
        case Step::failed: return Result<ByteBuffer>(err(c.in_failure.message[0] ? c.in_failure.message
                                                                                  : c.out_failure.message));
        case Step::cancelled: return Result<ByteBuffer>(err(std::string(cancel::kCancelledText)));
        case Step::done: break;
    }
    return Result<ByteBuffer>(jpeg::sof_before_dqt(c.output.data, c.output.used));
}

}  // namespace quorvex::engine
