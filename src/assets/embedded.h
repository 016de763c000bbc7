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

// One generated table: its entries sorted by path, the inline-script hashes and the
// block of Brotli streams the entries point into.
struct EmbeddedTable {
    const EmbeddedEntry* entries;
    std::size_t count;
    const char* const* script_hashes;
    std::size_t script_hash_count;
    const unsigned char* streams;
};

// Generated at build time: the product's interface.
extern const EmbeddedTable kEmbeddedTable;
extern const EmbeddedEntry kEmbeddedEntries[];
extern const std::size_t kEmbeddedEntryCount;
extern const char* const kScriptHashes[];  // "'sha256-…'" of every inline script
extern const std::size_t kScriptHashCount;
const unsigned char* embedded_streams();

// The file's bytes, or nullopt when no file has that key (the product's table unless
// another is given).
std::optional<std::vector<unsigned char>> lookup(const EmbeddedTable& table, std::string_view path);
std::optional<std::vector<unsigned char>> lookup(std::string_view path);

// Every key, in byte order.
std::vector<std::string> keys(const EmbeddedTable& table);
std::vector<std::string> keys();

std::vector<std::string> script_hashes();

}  // namespace quorvex::assets
