#include "engine/codec/jpeg_recompress.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/cancel.h"
#include "engine/codec/jpeg_rows.h"
#include "engine/codec/jpeg_setup.h"
#include "engine/codec/sink.h"
// jerror.h comes after jpeglib.h (through jpeg_rows.h).
#include <jerror.h>

namespace quorvex::engine {

namespace {

constexpr std::size_t kFirstRowOutputBytes = 65536;

// The encoder's output in one growing block that this file owns. The library's memory
// destination only hands its block over at the end of a whole image, so a run abandoned
// in the middle (a decode error, a cancel) would leave its caller a pointer to an
// already-freed first block.
struct RowOutput {
    jpeg_destination_mgr pub{};
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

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
    o->used = o->capacity - o->pub.free_in_buffer;
}

// The encoder's output handed to a sink piece by piece. The first piece holds every
// segment up to SOS (about 600 bytes; this writer adds no metadata), so reordering it
// gives the bytes of reordering the whole output.
constexpr std::size_t kSinkPiece = 131072;

struct SinkWriter {
    jpeg_destination_mgr pub{};
    ByteSink* sink = nullptr;
    std::vector<JOCTET> piece;
    std::uint64_t written = 0;
    bool header_written = false;
    std::string error;  // a failed write's text; the encoder fails with it
};
// The library hands back the pointer to `pub`, which is cast back to the writer.
static_assert(std::is_standard_layout_v<SinkWriter>);

void sink_flush(j_compress_ptr cinfo, std::size_t n) {
    auto* w = reinterpret_cast<SinkWriter*>(cinfo->dest);
    bool ok = true;
    {
        auto r = w->header_written ? w->sink->write(Bytes(w->piece.data(), n))
                                   : w->sink->write(jpeg::sof_before_dqt(w->piece.data(), n));
        if (!r) w->error = r.error();
        ok = r.ok();
    }
    // Nothing with a destructor is alive past here: the library may jump out.
    if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
    w->header_written = true;
    w->written += n;
    w->pub.next_output_byte = w->piece.data();
    w->pub.free_in_buffer = w->piece.size();
}

void sink_start(j_compress_ptr cinfo) {
    auto* w = reinterpret_cast<SinkWriter*>(cinfo->dest);
    w->pub.next_output_byte = w->piece.data();
    w->pub.free_in_buffer = w->piece.size();
}

boolean sink_full(j_compress_ptr cinfo) {
    sink_flush(cinfo, reinterpret_cast<SinkWriter*>(cinfo->dest)->piece.size());
    return TRUE;
}

void sink_end(j_compress_ptr cinfo) {
    auto* w = reinterpret_cast<SinkWriter*>(cinfo->dest);
    sink_flush(cinfo, w->piece.size() - w->pub.free_in_buffer);
}

struct Codec {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg::Failure in_failure{};
    jpeg::Failure out_failure{};
    std::jmp_buf jump;
    bool in_created = false;
    bool out_created = false;
    RowOutput output;
    std::optional<SrgbRows> colour;
    ~Codec() {
        if (out_created) jpeg_destroy_compress(&out);
        if (in_created) jpeg_destroy_decompress(&in);
        std::free(output.data);
    }
};

enum class Step { done, whole_decode, failed, cancelled };

void attach_row_output(jpeg_compress_struct& out, RowOutput& output) {
    output.pub.init_destination = row_output_start;
    output.pub.empty_output_buffer = row_output_grow;
    output.pub.term_destination = row_output_end;
    out.dest = &output.pub;
}

// Where the row road reads and writes: the whole file in memory and the codec's growing
// block, or a reader and a writer that stream.
struct Ends {
    Bytes bytes;
    jpeg::SourceReader* reader = nullptr;
    SinkWriter* writer = nullptr;
};

// Every library call lives here and nothing in this frame has a destructor, so a longjmp
// skips none.
Step run(Codec& c, const Ends& ends, const ResizeFields& resize, int quality) {
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    const bool started = ends.reader ? jpeg::start_rgb_rows(c.in, *ends.reader, resize, c.colour)
                                     : jpeg::start_rgb_rows(c.in, ends.bytes, resize, c.colour);
    if (!started) return Step::whole_decode;
    const JDIMENSION w = c.in.output_width, h = c.in.output_height;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    if (ends.writer) {
        ends.writer->pub.init_destination = sink_start;
        ends.writer->pub.empty_output_buffer = sink_full;
        ends.writer->pub.term_destination = sink_end;
        c.out.dest = &ends.writer->pub;
    } else {
        attach_row_output(c.out, c.output);
    }
    jpeg::configure_compressor(c.out, w, h, quality);
    jpeg_start_compress(&c.out, TRUE);
    // Rows to convert come in larger batches, which the pool's threads can share.
    const JDIMENSION batch = c.colour ? jpeg::kColourStripRows : jpeg::kStripRows;
    JSAMPARRAY rows = (*c.in.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c.in), JPOOL_IMAGE, w * 3, batch);
    while (c.in.output_scanline < c.in.output_height) {
        if (cancel::requested()) return Step::cancelled;
        const JDIMENSION n = jpeg::read_rows(c.in, rows, batch);
        if (n == 0) return Step::whole_decode;  // a suspending source; ours never suspends
        if (c.colour) c.colour->convert_rows(rows, n, w);
        jpeg_write_scanlines(&c.out, rows, n);
    }
    // The decoder finishes first: its complaints about the end of the file are what the
    // whole decode would answer.
    jpeg_finish_decompress(&c.in);
    jpeg_finish_compress(&c.out);
    return Step::done;
}

// The prepared rows are a whole image in memory, which the row road never has: its blocks
// can be transformed in strips on several threads. Each strip is compressed on its own and
// its quantized blocks read back; they are the whole image's, as every block of a 4:4:4
// image depends on its own 8 x 8 pixels only (the strips start at multiples of 8 rows and
// the last one pads the bottom as the whole image would). One encoder codes them in order
// as the strips come in: the bytes of encoding the rows themselves.
constexpr JDIMENSION kStripBlockRows = 8;
constexpr std::uint64_t kStripsFromPixels = 1u << 20;

// Rows from `first` on, as many as the started compressor takes; false when called off.
bool write_prepared_rows(jpeg_compress_struct& out, const PreparedJpegRows& p, JDIMENSION first) {
    const std::size_t stride = std::size_t(p.width) * 3;
    JSAMPROW rows[jpeg::kStripRows];
    while (out.next_scanline < out.image_height) {
        if (cancel::requested()) return false;
        const JDIMENSION n = std::min<JDIMENSION>(jpeg::kStripRows, out.image_height - out.next_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPLE*>(p.rgb.data() + (first + out.next_scanline + i) * stride);
        jpeg_write_scanlines(&out, rows, n);
    }
    return true;
}

// Rows [first, end) of `p` into the block rows of `blocks` from first / 8 on.
bool transform_strip(Codec& c, const PreparedJpegRows& p, JDIMENSION first, JDIMENSION end, int quality,
                     JBLOCKARRAY const* blocks) {
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    if (setjmp(c.jump)) return false;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    attach_row_output(c.out, c.output);
    jpeg::configure_compressor(c.out, p.width, end - first, quality);
    jpeg_start_compress(&c.out, TRUE);
    write_prepared_rows(c.out, p, first);  // on a helper thread, which hears no cancel
    jpeg_finish_compress(&c.out);

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    jpeg_mem_src(&c.in, c.output.data, static_cast<unsigned long>(c.output.used));
    jpeg_read_header(&c.in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&c.in);
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& comp = c.in.comp_info[ci];
        for (JDIMENSION r = 0; r < comp.height_in_blocks; ++r) {
            JBLOCKARRAY row = (*c.in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c.in),
                                                               coefficients[ci], r, 1, FALSE);
            std::memcpy(blocks[ci][first / 8 + r], row[0], comp.width_in_blocks * sizeof(JBLOCK));
        }
    }
    jpeg_finish_decompress(&c.in);
    return true;
}

// The blocks of the whole image, filled strip by strip by helper threads while the calling
// thread codes them in order: its reads of a block row wait for the strip that holds it.
struct StripWork {
    const PreparedJpegRows* rows = nullptr;
    int quality = 0;
    // The compressor keeps a pointer to these, not a copy.
    jvirt_barray_ptr arrays[3] = {};
    JBLOCKARRAY blocks[3] = {};
    JDIMENSION strips = 0;
    std::atomic<JDIMENSION> next{0};
    std::mutex mu;
    std::condition_variable done_one;
    std::vector<bool> ready;
    bool failed = false;
    char message[JMSG_LENGTH_MAX] = {};
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

void transform_strips(StripWork& w) {
    for (JDIMENSION s = w.next++; s < w.strips; s = w.next++) {
        const JDIMENSION first = s * kStripBlockRows * 8;
        const JDIMENSION end = std::min<JDIMENSION>(w.rows->height, first + kStripBlockRows * 8);
        Codec c;
        const bool ok = transform_strip(c, *w.rows, first, end, w.quality, w.blocks);
        {
            std::lock_guard lock(w.mu);
            w.ready[s] = true;
            if (!ok && !w.failed) {
                w.failed = true;
                std::strcpy(w.message, c.out_failure.message[0] ? c.out_failure.message : c.in_failure.message);
            }
        }
        w.done_one.notify_all();
    }
}

// The coder's reads of the blocks. A failed strip ends the coding; its caller answers the
// strip's failure.
JBLOCKARRAY wait_for_strips(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                            boolean writable) {
    auto* w = static_cast<StripWork*>(cinfo->client_data);
    bool failed = false;
    if (count > 0) {
        const JDIMENSION first = start / kStripBlockRows;
        const JDIMENSION last = std::min<JDIMENSION>(w->strips - 1, (start + count - 1) / kStripBlockRows);
        std::unique_lock lock(w->mu);
        w->done_one.wait(lock, [&] {
            if (w->failed) return true;
            for (JDIMENSION s = first; s <= last; ++s)
                if (!w->ready[s]) return false;
            return true;
        });
        failed = w->failed;
    }
    if (failed) {
        // Jumps out of the library, past nothing with a destructor.
        cinfo->err->msg_code = JERR_VIRTUAL_BUG;
        (*cinfo->err->error_exit)(cinfo);
    }
    return w->access(cinfo, array, start, count, writable);
}

// The compressor set to code the blocks of `w`, which it reads through wait_for_strips.
Step start_block_coding(Codec& c, StripWork& w) {
    const PreparedJpegRows& p = *w.rows;
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    attach_row_output(c.out, c.output);
    jpeg::configure_compressor(c.out, p.width, p.height, w.quality);
    const JDIMENSION block_columns = (p.width + 7) / 8, block_rows = (p.height + 7) / 8;
    for (auto& a : w.arrays)
        a = (*c.out.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c.out), JPOOL_IMAGE, FALSE,
                                              block_columns, block_rows, block_rows);
    jpeg_write_coefficients(&c.out, w.arrays);
    for (int ci = 0; ci < 3; ++ci)
        w.blocks[ci] = (*c.out.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c.out), w.arrays[ci], 0,
                                                        block_rows, TRUE);
    w.access = c.out.mem->access_virt_barray;
    c.out.mem->access_virt_barray = wait_for_strips;
    c.out.client_data = &w;
    return Step::done;
}

Step finish_block_coding(Codec& c) {
    if (setjmp(c.jump)) return Step::failed;
    jpeg_finish_compress(&c.out);
    return Step::done;
}

Step run_in_strips(Codec& c, const PreparedJpegRows& p, int quality, unsigned helper_count) {
    StripWork w;
    w.rows = &p;
    w.quality = quality;
    w.strips = ((p.height + 7) / 8 + kStripBlockRows - 1) / kStripBlockRows;
    w.ready.assign(w.strips, false);
    if (const Step s = start_block_coding(c, w); s != Step::done) return s;
    std::vector<std::thread> helpers;
    for (unsigned t = 0; t < helper_count; ++t) {
        try {
            helpers.emplace_back([&w] { transform_strips(w); });
        } catch (const std::system_error&) {
            break;  // fewer helpers: the same blocks, later
        }
    }
    // Without a helper the strips come first, then the coding.
    if (helpers.empty()) transform_strips(w);
    const Step coded = cancel::requested() ? Step::cancelled : finish_block_coding(c);
    // A cancel or a failed coding leaves the helpers to end the strips they have.
    w.next = w.strips;
    for (auto& h : helpers) h.join();
    if (w.failed) {
        std::strcpy(c.out_failure.message, w.message);
        return Step::failed;
    }
    if (coded != Step::done) return coded;
    return cancel::requested() ? Step::cancelled : Step::done;
}

// The same encode from rows decoded before.
Step run_from_prepared(Codec& c, const PreparedJpegRows& p, int quality) {
    const unsigned cores = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    // The coding thread mostly waits for the strips: a helper on every core.
    if (cores > 1 && std::uint64_t(p.width) * p.height >= kStripsFromPixels)
        return run_in_strips(c, p, quality, cores);
    jpeg::install_failure(c.out.err, c.out_failure, c.jump, true);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_compress(&c.out);
    c.out_created = true;
    attach_row_output(c.out, c.output);
    jpeg::configure_compressor(c.out, p.width, p.height, quality);
    jpeg_start_compress(&c.out, TRUE);
    if (!write_prepared_rows(c.out, p, 0)) return Step::cancelled;
    jpeg_finish_compress(&c.out);
    return Step::done;
}

// The whole decode into `p.rgb`, under the same set-up as run's.
Step decode_for_later(Codec& c, Bytes bytes, PreparedJpegRows& p) {
    jpeg::install_failure(c.in.err, c.in_failure, c.jump, false);
    if (setjmp(c.jump)) return Step::failed;

    jpeg_create_decompress(&c.in);
    c.in_created = true;
    if (!jpeg::start_rgb_rows(c.in, bytes, ResizeFields{}, c.colour)) return Step::whole_decode;
    p.width = c.in.output_width;
    p.height = c.in.output_height;
    p.rgb.resize(std::size_t(p.width) * 3 * p.height);
    const JDIMENSION batch = c.colour ? jpeg::kColourStripRows : jpeg::kStripRows;
    JSAMPROW rows[jpeg::kColourStripRows];
    while (c.in.output_scanline < c.in.output_height) {
        if (cancel::requested()) return Step::cancelled;
        for (JDIMENSION i = 0; i < batch; ++i)
            rows[i] = p.rgb.data() +
                      std::size_t(std::min<JDIMENSION>(c.in.output_scanline + i, p.height - 1)) * p.width * 3;
        const JDIMENSION n = jpeg::read_rows(c.in, rows, batch);
        if (n == 0) return Step::whole_decode;
        if (c.colour) c.colour->convert_rows(rows, n, p.width);
    }
    jpeg_finish_decompress(&c.in);
    return Step::done;
}

thread_local const PreparedJpegRows* prepared_rows_in_use = nullptr;

bool prepared_rows_fit(const PreparedJpegRows* p, Bytes bytes, const ResizeFields& resize) {
    if (!p || !std::equal(bytes.begin(), bytes.end(), p->source.begin(), p->source.end())) return false;
    const auto [w, h] = resize_target(p->width, p->height, resize);
    return w == p->width && h == p->height;
}

}  // namespace

PreparedJpegUse::PreparedJpegUse(const PreparedJpegRows* rows) : previous_(prepared_rows_in_use) {
    prepared_rows_in_use = rows;
}

PreparedJpegUse::~PreparedJpegUse() { prepared_rows_in_use = previous_; }

std::optional<PreparedJpegRows> prepare_jpeg_rows(Bytes bytes) {
    if (!jpeg::is_row_candidate(bytes)) return std::nullopt;
    PreparedJpegRows p;
    Codec c;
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
                                                                  : run(c, Ends{bytes}, resize, quality);
    switch (step) {
        case Step::whole_decode: return std::nullopt;
        case Step::failed: return Result<ByteBuffer>(err(c.in_failure.message[0] ? c.in_failure.message
                                                                                  : c.out_failure.message));
        case Step::cancelled: return Result<ByteBuffer>(err(std::string(cancel::kCancelledText)));
        case Step::done: break;
    }
    return Result<ByteBuffer>(jpeg::sof_before_dqt(c.output.data, c.output.used));
}

std::optional<Result<StreamedJpeg>> recompress_jpeg_stream(ByteSource& in, ByteSink& out, const ResizeFields& resize,
                                                           std::uint8_t quality) {
    std::uint8_t head[jpeg::kRowCandidateHead];
    auto got = in.read_at(0, head, sizeof head);
    if (!got || in.size() >= (std::uint64_t{1} << 32) || !jpeg::is_row_candidate(Bytes(head, *got)))
        return std::nullopt;
    Codec c;
    jpeg::SourceReader reader(in);
    SinkWriter writer;
    writer.sink = &out;
    writer.piece.resize(kSinkPiece);
    switch (run(c, Ends{{}, &reader, &writer}, resize, quality)) {
        case Step::whole_decode: return std::nullopt;
        case Step::failed: {
            std::string text = !reader.error.empty()   ? reader.error
                               : !writer.error.empty() ? writer.error
                               : c.in_failure.message[0] ? c.in_failure.message
                                                         : c.out_failure.message;
            return Result<StreamedJpeg>(err(std::move(text)));
        }
        case Step::cancelled: return Result<StreamedJpeg>(err(std::string(cancel::kCancelledText)));
        case Step::done: break;
    }
    return Result<StreamedJpeg>(StreamedJpeg{c.out.image_width, c.out.image_height, writer.written});
}

}  // namespace quorvex::engine
