/*
 * Checks the sizing of thumbnails, the text made from file names and paths, and the building of an
 * entry from a real file. The last test writes a small PNG under a name that is not valid UTF-8,
 * builds its entry, then shows that unsuitable paths give neither an entry nor a grant.
 */
#include "lib/image_entries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "engine/codec/encode.h"
#include "engine/image_fixtures.h"

namespace quorvex::shell {
namespace {

TEST(ThumbnailSize, FitsTheBoxRoundingHalvesAwayFromZero) {
    struct Case {
        std::uint32_t w, h, box, tw, th;
    };
    // The longer side is scaled to the box and the other follows: 8x3 in 420 gives 420 * 3 / 8 =
    // 157.5, so 158. The 24.5 case tells this rounding from round-half-to-even, which would give
    // 24.
    const Case cases[] = {
        {4000, 3000, 1400, 1400, 1050},
        {3000, 4000, 1400, 1050, 1400},
        {64, 48, 1400, 1400, 1050},   // enlarged
        {100, 50, 420, 420, 210},
        {1, 5000, 420, 1, 420},       // 0.084 raised to 1
        {5000, 1, 420, 420, 1},
        {1, 1, 420, 420, 420},
        {8, 3, 420, 420, 158},        // 157.5
        {400, 7, 1400, 1400, 25},     // 24.5
        {7, 400, 1400, 25, 1400},
        {3, 8, 1, 1, 1},              // 0.375 raised to 1
        {420, 420, 420, 420, 420},
        {65535, 65534, 420, 420, 420},  // 419.99..., not cut down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_size({c.w, c.h}, c.box), (engine::Dimensions{c.tw, c.th}))
            << c.w << "x" << c.h << " in " << c.box;
    }
}

TEST(ImageNaming, NonUtf8NamesAndPaths) {
    EXPECT_EQ(image_name("/photos/a.png"), "a.png");
    // A name that is not UTF-8 is replaced as a whole, while a path keeps its good bytes and gets
    // U+FFFD for the bad one.
    EXPECT_EQ(image_name("/photos/\xff\xfe.png"), "image");
    EXPECT_EQ(image_name("/"), "image");
    EXPECT_EQ(image_path_text("/ph\xffotos/a.png"), "/ph\xef\xbf\xbdotos/a.png");
    EXPECT_EQ(lower_image_extension("/a/B.JpG"), "jpg");
    EXPECT_EQ(lower_image_extension("/a/noext"), "");
    EXPECT_EQ(lower_image_extension("/a/x.\xff"), "");
}

TEST(BuildImageEntry, NonUtf8FileNameAndSkippedPaths) {
    testing::TempDir dir;
    auto png = engine::encode_image(
        testing::make_image(6, 4, engine::Layout::RGB8, [](std::uint32_t, std::uint32_t) {
            return std::vector<std::uint32_t>{10, 20, 30};
        }),
        "png", 100);
    ASSERT_TRUE(png.ok());
    const std::string odd = dir.path("\xff.png");
    testing::write_file(odd, *png);
    testing::write_file(dir.path("notes.txt"), {'x'});
    std::filesystem::create_directory(dir.path("folder.png"));

    PathSet granted;
    auto entry = build_image_entry(granted, odd, 30);
    ASSERT_TRUE(entry.ok()) << entry.error();
    ASSERT_TRUE(entry->has_value());
    const ImageEntry& e = **entry;
    EXPECT_EQ(e.name, "image");
    EXPECT_EQ(e.path, text::from_bytes_lossy(odd));
    EXPECT_EQ((std::pair{e.width, e.height}), (std::pair{6u, 4u}));
    EXPECT_EQ(e.originalBytes, png->size());
    EXPECT_EQ(e.thumbnailType, "");  // past the thumbnail positions
    // The grant holds the raw bytes of the path, not the lossy text shown in the entry.
    EXPECT_EQ(granted, (PathSet{odd}));

    // A wrong extension, an absent file and a folder named like an image succeed with an empty
    // result instead of an error.
    for (const std::string& skipped : {dir.path("notes.txt"), dir.path("missing.png"), dir.path("folder.png")}) {
        auto none = build_image_entry(granted, skipped, 0);
        ASSERT_TRUE(none.ok()) << skipped;
        EXPECT_FALSE(none->has_value()) << skipped;
    }
    EXPECT_EQ(granted.size(), 1u);
}

}  // namespace
}  // namespace quorvex::shell
