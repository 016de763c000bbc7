/*
 * Steps through PNG chunks by their declared lengths and appends new ones with a computed CRC.
 * Chunks that are read hold views into the caller's buffer, which must outlive them, and their
 * stored CRCs are not checked.
 */
#include "apng/chunks.h"

#include <zlib.h>

namespace quorvex::apng {

bool has_signature(Bytes bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put_u32(ByteBuffer& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::optional<Chunk> read_chunk(Bytes bytes, std::size_t pos) {
    if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
    const std::uint64_t length = get_u32(bytes.data() + pos);
    // The 12 covers length, type and CRC: with 20 bytes left, 8 bytes of data still fit and 9 do
    // not. The 64-bit sum cannot wrap, even for a declared length of 4,294,967,295.
    if (length + 12 > bytes.size() - pos) return std::nullopt;
    Chunk c;
    c.offset = pos;
    std::memcpy(c.type, bytes.data() + pos + 4, 4);
    c.data = bytes.subspan(pos + 8, static_cast<std::size_t>(length));
    return c;
}

std::optional<std::uint32_t> is_apng(Bytes bytes) {
    if (!has_signature(bytes)) return std::nullopt;
    std::size_t pos = 8;
    while (auto c = read_chunk(bytes, pos)) {
        if (c->is("IDAT") || c->is("IEND")) return std::nullopt;
        // An acTL of another size is passed over and the walk goes on.
        if (c->is("acTL") && c->data.size() == 8) return get_u32(c->data.data());
        pos = c->end();
    }
    return std::nullopt;
}

void write_apng_chunk(ByteBuffer& out, std::string_view type, bool with_sequence, std::uint32_t sequence,
                      Bytes data) {
    // No exact reserve here: one per chunk would copy the whole output for every chunk.
    const std::size_t length = data.size() + (with_sequence ? 4 : 0);
    // The length counts the sequence number but not the type: 10 data bytes with a sequence number
    // declare 14 and take 26 bytes in all.
    put_u32(out, static_cast<std::uint32_t>(length));
    const std::size_t crc_from = out.size();
    // type needs at least 4 characters, and data must not point into out, which may reallocate
    // here.
    out.insert(out.end(), type.begin(), type.begin() + 4);
    if (with_sequence) put_u32(out, sequence);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; a chunk holds at most 2^31 - 1 bytes, but stay general.
    for (std::size_t at = crc_from; at < out.size();) {
        const std::size_t n = std::min<std::size_t>(out.size() - at, 1u << 30);
        crc = crc32(crc, out.data() + at, static_cast<uInt>(n));
        at += n;
    }
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace quorvex::apng
