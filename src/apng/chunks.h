// Walking the chunks of a PNG byte buffer.
#pragma once

#include <cstring>
#include <optional>

#include "apng/apng.h"

namespace quorvex::apng {

inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr std::uint64_t kInflateRunLimit = 67'108'864;

struct Chunk {
    std::size_t offset = 0;  // of the length field
    char type[4] = {};
    Bytes data;

    std::size_t end() const { return offset + 12 + data.size(); }
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

bool has_signature(Bytes bytes);

// The chunk starting at `pos`; nullopt when fewer than 4 bytes remain or its declared
// length runs past the end (the 4-byte CRC included).
std::optional<Chunk> read_chunk(Bytes bytes, std::size_t pos);

std::uint32_t get_u32(const std::uint8_t* p);
void put_u32(ByteBuffer& out, std::uint32_t v);

// Writes a chunk with the type and data of `c` and a fresh CRC.
inline void copy_chunk_fresh(ByteBuffer& out, const Chunk& c) {
    write_apng_chunk(out, std::string_view(c.type, 4), false, 0, c.data);
}

}  // namespace quorvex::apng
