/*
 * Serves files from a read-only table compiled into the program. A lookup finds the entry by
 * binary search and decompresses its Brotli stream into a new buffer that the caller owns, while
 * the forms without a table argument use the built-in one.
 */
#include "assets/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvex::assets {

std::optional<std::vector<unsigned char>> lookup(const EmbeddedTable& table, std::string_view path) {
    const EmbeddedEntry* begin = table.entries;
    const EmbeddedEntry* end = table.entries + table.count;
    // Relies on the entries being sorted in the byte order of string_view; an unsorted table would
    // make existing files look absent.
    const EmbeddedEntry* it = std::lower_bound(
        begin, end, path, [](const EmbeddedEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == end || std::string_view(it->path) != path) return std::nullopt;

    std::vector<unsigned char> out(it->original_size);
    // Passes the buffer's capacity in and brings the decoded length back, which is then checked
    // against the table.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(it->stored_size, table.streams + it->offset, &size,
                                                out.data());
    // The streams are fixed at build time: a mismatch means a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != it->original_size) {
        std::fprintf(stderr, "embedded interface file %s is damaged\n", it->path);
        std::abort();
    }
    return out;
}

std::optional<std::vector<unsigned char>> lookup(std::string_view path) { return lookup(kEmbeddedTable, path); }

std::vector<std::string> keys(const EmbeddedTable& table) {
    std::vector<std::string> out;
    out.reserve(table.count);
    for (std::size_t i = 0; i < table.count; ++i) out.emplace_back(table.entries[i].path);
    return out;
}

std::vector<std::string> keys() { return keys(kEmbeddedTable); }

std::vector<std::string> script_hashes() {
    return std::vector<std::string>(kEmbeddedTable.script_hashes,
                                    kEmbeddedTable.script_hashes + kEmbeddedTable.script_hash_count);
}

}  // namespace quorvex::assets
