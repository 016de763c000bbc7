#include "assets/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvex::assets {

std::optional<std::vector<unsigned char>> lookup(std::string_view path) {
    const EmbeddedEntry* begin = kEmbeddedEntries;
    const EmbeddedEntry* end = kEmbeddedEntries + kEmbeddedEntryCount;
    const EmbeddedEntry* it = std::lower_bound(
        begin, end, path, [](const EmbeddedEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == end || std::string_view(it->path) != path) return std::nullopt;

    std::vector<unsigned char> out(it->original_size);
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(it->stored_size, embedded_streams() + it->offset, &size,
                                                out.data());
    // The streams are fixed at build time: a mismatch means a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != it->original_size) {
        std::fprintf(stderr, "embedded interface file %s is damaged\n", it->path);
        std::abort();
    }
    return out;
}

std::vector<std::string> keys() {
    std::vector<std::string> out;
    out.reserve(kEmbeddedEntryCount);
    for (std::size_t i = 0; i < kEmbeddedEntryCount; ++i) out.emplace_back(kEmbeddedEntries[i].path);
    return out;
}

std::vector<std::string> script_hashes() {
    return std::vector<std::string>(kScriptHashes, kScriptHashes + kScriptHashCount);
}

}  // namespace quorvex::assets
