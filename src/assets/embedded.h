// The interface files built into the executable, keyed by path ("/index.html",
// "/assets/index-XXXXXXXX.js", ...). Each lookup decompresses the whole file afresh.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::assets {

struct EmbeddedEntry {
    const char* path;
    std::size_t offset;         // into the stream block
    std::size_t stored_size;    // Brotli stream
    std::size_t original_size;  // file
};

// Generated at build time.
extern const EmbeddedEntry kEmbeddedEntries[];
extern const std::size_t kEmbeddedEntryCount;
extern const char* const kScriptHashes[];  // "'sha256-…'" of every inline script
extern const std::size_t kScriptHashCount;
const unsigned char* embedded_streams();

// The file's bytes, or nullopt when no file has that key.
std::optional<std::vector<unsigned char>> lookup(std::string_view path);

// Every key, in byte order.
std::vector<std::string> keys();

std::vector<std::string> script_hashes();

}  // namespace quorvex::assets
