#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/embedded.h"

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
