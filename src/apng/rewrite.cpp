/*
 * Shrinks an animated PNG without touching its pixels, by walking the chunks once and building a
 * new file. Each run of IDAT or fdAT chunks is joined, inflated and deflated again at the best
 * level, and the result is used only when it is smaller than the run. Joining chunks changes their
 * number, so fcTL and fdAT share one fresh sequence counter. Inflating draws on a budget for the
 * whole file; once that is gone, the remaining runs keep their compressed data.
 */
#include <zlib.h>

#include <algorithm>

#include "apng/chunks.h"

namespace quorvex::apng {
namespace {

// 512 MiB of inflated data over all the runs of one file.
constexpr std::uint64_t kInflateFileLimit = 536'870'912;

bool is_metadata(const Chunk& c) {
    return c.is("eXIf") || c.is("tEXt") || c.is("zTXt") || c.is("iTXt") || c.is("tIME");
}

struct Inflater {
    z_stream z{};
    // Set only after inflateInit has succeeded, so the destructor never ends a stream that was not
    // set up.
    bool live = false;
    ~Inflater() {
        if (live) inflateEnd(&z);
    }
};

// The whole zlib stream in `data` when it inflates to at most `cap` bytes and nothing is
// left over after its end. The output grows as it fills, so a small stream never
// allocates the cap.
std::optional<ByteBuffer> inflate_capped(Bytes data, std::uint64_t cap) {
    Inflater f;
    // zlib counts its input in a 32-bit field, hence the size test before the cast below.
    if (data.empty() || data.size() > 0xffffffffu || inflateInit(&f.z) != Z_OK) return std::nullopt;
    f.live = true;
    f.z.next_in = const_cast<Bytef*>(data.data());
    f.z.avail_in = static_cast<uInt>(data.size());
    ByteBuffer out;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= cap) {
                // Full at the cap: the stream must end here without another byte.
                std::uint8_t probe;
                f.z.next_out = &probe;
                f.z.avail_out = 1;
                // Output that fills the cap exactly may still have its end marker or checksum
                // unread. This call reads them: reaching the end with the probe byte unused means
                // an exact fit.
                const int rc = inflate(&f.z, Z_NO_FLUSH);
                if (rc != Z_STREAM_END || f.z.avail_out == 0) return std::nullopt;
                break;
            }
            // Starts at four times the input or 64 KiB, whichever is more, then doubles up to the
            // cap. An input of 1,000 bytes gives 65,536, then 131,072, then 262,144.
            const std::uint64_t want = std::max<std::uint64_t>(out.size() * 2, std::max<std::uint64_t>(data.size() * 4, 65536));
            out.resize(static_cast<std::size_t>(std::min(want, cap)));
        }
        f.z.next_out = out.data() + produced;
        f.z.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = inflate(&f.z, Z_NO_FLUSH);
        produced = out.size() - f.z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return std::nullopt;  // corrupt, or Z_BUF_ERROR: the input ran out
    }
    if (f.z.avail_in != 0) return std::nullopt;
    out.resize(produced);
    return out;
}

Result<ByteBuffer> deflate_best(const ByteBuffer& raw) {
    // compressBound gives the worst case, so the buffer is large enough for any input. compress2
    // then replaces size with the real length.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    ByteBuffer out(size);
    const int rc = compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) return err(std::string("APNG zlib compression failed: ") + zError(rc));
    out.resize(size);
    return out;
}

// Another fdAT before the next fcTL or IEND: the frame's data is interrupted.
bool fdat_follows(Bytes in, std::size_t pos) {
    while (auto c = read_chunk(in, pos)) {
        if (c->is("fdAT")) return true;
        if (c->is("fcTL") || c->is("IEND")) return false;
        pos = c->end();
    }
    return false;
}

void copy_bytes(ByteBuffer& out, Bytes in, const Chunk& c) {
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(c.offset),
               in.begin() + static_cast<std::ptrdiff_t>(c.end()));
}

}  // namespace

Result<ByteBuffer> rewrite_apng_lossless(Bytes in, bool strip_metadata) {
    if (!has_signature(in)) return err(kIncompleteText);
    ByteBuffer out(std::begin(kSignature), std::end(kSignature));
    std::uint64_t allowance = kInflateFileLimit;
    std::uint32_t fctl_count = 0;
    std::uint32_t sequence = 0;
    std::size_t pos = 8;
    for (;;) {
        const auto c = read_chunk(in, pos);
        if (!c) return err(kIncompleteText);
        if (is_metadata(*c)) {
            if (!strip_metadata) copy_bytes(out, in, *c);
            pos = c->end();
        } else if (c->is("fcTL")) {
            if (c->data.size() != 26) return err("Invalid APNG frame control");
            // Drops the old sequence number in the first four bytes; the writer puts the new one
            // in its place.
            write_apng_chunk(out, "fcTL", true, sequence++, c->data.subspan(4));
            ++fctl_count;
            pos = c->end();
        } else if (c->is("IDAT") || c->is("fdAT")) {
            const bool fdat = c->is("fdAT");
            std::vector<Chunk> run;
            std::size_t next = pos;
            // Starts at c itself, so the run holds at least one chunk.
            while (auto k = read_chunk(in, next)) {
                if (std::memcmp(k->type, c->type, 4) != 0) break;
                if (fdat && k->data.size() < 4) return err("Invalid APNG frame");
                run.push_back(*k);
                next = k->end();
            }
            const std::size_t skip = fdat ? 4 : 0;
            ByteBuffer joined;
            std::uint64_t run_size = 0;
            for (const Chunk& k : run) {
                joined.insert(joined.end(), k.data.begin() + static_cast<std::ptrdiff_t>(skip), k.data.end());
                // Each chunk costs 12 bytes for length, type and CRC. Two fdAT chunks of 1,004
                // bytes make 2,032, so the repacked stream must be under 2,016 bytes, as its own
                // chunk adds 4 + 12.
                run_size += k.data.size() + 12;
            }
            const bool whole = !fdat || !fdat_follows(in, next);
            bool replaced = false;
            if (allowance == 0 || !whole) {
                // Zero stays zero, so one interrupted frame or failed inflate ends recompression
                // for the rest of the file. The last part of an interrupted frame would otherwise
                // look whole and be inflated alone.
                allowance = 0;
            } else if (auto raw = inflate_capped(joined, std::min(allowance, kInflateRunLimit))) {
                auto packed = deflate_best(*raw);
                if (!packed.ok()) return err(packed.error());
                // Charged even when the packed result is not used, because the budget measures the
                // work of inflating.
                allowance -= raw->size();
                if (packed->size() + skip + 12 < run_size) {
                    write_apng_chunk(out, fdat ? "fdAT" : "IDAT", fdat, sequence, *packed);
                    if (fdat) ++sequence;
                    replaced = true;
                }
            } else {
                allowance = 0;
            }
            if (!replaced) {
                for (const Chunk& k : run) {
                    // The data stays as it was, but an fdAT still needs a new number, since
                    // earlier runs may have been merged into fewer chunks.
                    if (fdat)
                        write_apng_chunk(out, "fdAT", true, sequence++, k.data.subspan(4));
                    else
                        copy_bytes(out, in, k);
                }
            }
            pos = next;
        } else if (c->is("IEND")) {
            copy_bytes(out, in, *c);
            const auto frames = is_apng(in);
            // The number of fcTL chunks seen must match the announced frame count, or nothing is
            // returned.
            if (fctl_count == 0 || !frames || *frames != fctl_count) return err(kIncompleteText);
            if (out.size() < in.size()) return out;
            // Nothing was gained, so the input is given back byte for byte, with its old sequence
            // numbers and anything after IEND.
            return ByteBuffer(in.begin(), in.end());
        } else {
            copy_bytes(out, in, *c);
            pos = c->end();
        }
    }
}

}  // namespace quorvex::apng
