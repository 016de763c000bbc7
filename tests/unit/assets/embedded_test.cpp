/*
 * Checks the asset tables linked into the program through the same lookup and keys calls that
 * serve them. The built-in table is compared with the interface folder on disk, then probed with
 * near-miss keys and read for its start page. The last test packs a small table by hand and passes
 * it in, which shows that lookup works on a table other than the default. The folder must still
 * hold what was embedded at build time, or the comparison fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "assets/embedded.h"
#include "test_folders.h"

namespace fs = std::filesystem;

// The embedded table must give back every file of the interface build byte for byte.
TEST(EmbeddedAssets, EveryBuiltFileComesBackWhole) {
    const fs::path dist = fs::path(QUORVEX_SOURCE_DIR) / "desktop-dist";
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // A key is the path below the folder with forward slashes and a leading one, so
        // assets/x.js becomes "/assets/x.js".
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        expected.push_back(key);
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        auto got = quorvex::assets::lookup(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    // Directory iteration has no defined order, while keys() answers in sorted order, so the list
    // is sorted before comparing. Equality also rules out extra keys that have no file.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quorvex::assets::keys(), expected);
    // An empty folder and an empty table would agree with each other; requiring the start page
    // excludes that.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "/index.html"), expected.end());
}

// Keys match exactly. Lookup does not supply a default page for "/", fold case, add a missing
// slash or cut off a query string, so a caller must do such mapping first.
TEST(EmbeddedAssets, UnknownKeysAreAbsent) {
    for (const char* key : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/Index.html",
                            "/index.html?window=crop&request=1", "/assets/"}) {
        EXPECT_FALSE(quorvex::assets::lookup(key).has_value()) << key;
    }
}

// The built document loads its one hashed entry module, which the table holds, and keeps
// the body to the empty root element.
TEST(EmbeddedAssets, DocumentLoadsTheEmbeddedEntryModule) {
    auto page = quorvex::assets::lookup("/index.html");
    ASSERT_TRUE(page.has_value());
    const std::string html(page->begin(), page->end());
    // The page refers to the module relative to itself, as ./assets/..., while keys start at the
    // root. The group captures the bare file name so that the key can be put together below.
    const std::regex entry(R"re(<script type="module" crossorigin src="\./assets/(index-[A-Za-z0-9_-]{8}\.js)"></script>)re");
    auto first = std::sregex_iterator(html.begin(), html.end(), entry);
    // Exactly one match is required before the iterator is read, since reading an end iterator is
    // undefined.
    ASSERT_EQ(std::distance(first, std::sregex_iterator()), 1) << html;
    EXPECT_TRUE(quorvex::assets::lookup("/assets/" + (*first)[1].str()).has_value());
    EXPECT_NE(html.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Quorvex Lumaro</title>"), std::string::npos);
    for (const char* meta : {R"(<meta charset="UTF-8" />)",
                             R"(<meta name="viewport" content="width=device-width, initial-scale=1.0" />)",
                             R"(<meta name="color-scheme" content="light dark" />)"})
        EXPECT_NE(html.find(meta), std::string::npos) << meta;
    EXPECT_TRUE(std::regex_search(html, std::regex(R"(<body>\s*<div id="root"></div>\s*</body>)")));
}

// A second table (the probe's) is served by the same lookup as the product's.
TEST(EmbeddedAssets, LookupServesAnyTable) {
    const std::string files[] = {"first file", "second"};
    std::string block;
    std::vector<quorvex::assets::EmbeddedEntry> entries;
    const char* paths[] = {"/a.txt", "/fixtures/b.bin"};
    for (int i = 0; i < 2; ++i) {
        std::string packed(BrotliEncoderMaxCompressedSize(files[i].size()), '\0');
        // Holds the room in the buffer on entry and the packed size afterwards. The buffer is
        // larger than the result, so just that many bytes are appended below.
        std::size_t size = packed.size();
        ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, files[i].size(),
                                          reinterpret_cast<const uint8_t*>(files[i].data()), &size,
                                          reinterpret_cast<uint8_t*>(packed.data())));
        // The offset is the block's length before this stream is added, so the entry must be
        // recorded first. The first entry gets 0 and the second gets the packed size of the first.
        entries.push_back({paths[i], block.size(), size, files[i].size()});
        block += packed.substr(0, size);
    }
    // The table holds plain pointers into the two containers. It is built after the loop because
    // growing either one could move its memory, and both must outlive the lookups.
    const quorvex::assets::EmbeddedTable table{entries.data(), entries.size(), nullptr, 0,
                                               reinterpret_cast<const unsigned char*>(block.data())};
    // Reads the second entry first, as its offset is not zero and a lookup that ignored offsets
    // would fail here.
    const auto b = quorvex::assets::lookup(table, "/fixtures/b.bin");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(std::string(b->begin(), b->end()), "second");
    const auto a = quorvex::assets::lookup(table, "/a.txt");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(std::string(a->begin(), a->end()), "first file");
    EXPECT_FALSE(quorvex::assets::lookup(table, "/index.html").has_value());
    EXPECT_EQ(quorvex::assets::keys(table), (std::vector<std::string>{"/a.txt", "/fixtures/b.bin"}));
    // The product carries neither the probe's page nor its fixtures.
    for (const auto& key : quorvex::assets::keys()) EXPECT_NE(key.rfind("/fixtures/", 0), 0u) << key;
}
