#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "assets/embedded.h"
#include "test_folders.h"

namespace fs = std::filesystem;

// The embedded table must give back every file of the interface build byte for byte.
TEST(EmbeddedAssets, EveryBuiltFileComesBackWhole) {
    const fs::path dist = fs::path(QUORVEX_SOURCE_DIR) / "desktop-dist";
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        expected.push_back(key);
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        auto got = quorvex::assets::lookup(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quorvex::assets::keys(), expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "/index.html"), expected.end());
}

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
    const std::regex entry(R"re(<script type="module" crossorigin src="\./assets/(index-[A-Za-z0-9_-]{8}\.js)"></script>)re");
    auto first = std::sregex_iterator(html.begin(), html.end(), entry);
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
