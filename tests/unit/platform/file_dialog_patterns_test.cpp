/*
 * Checks how file extensions become glob patterns that ignore letter case, first as exact text and
 * then by running the patterns through POSIX fnmatch against sample names.
 */
#include "platform/file_dialog_patterns.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

TEST(FileDialogPatterns, EachExtensionFoldsCaseInOrder) {
    const FileFilter f{"图片", {"jpg", "webp", "heic", "tif"}};
    EXPECT_EQ(filter_patterns(f),
              (std::vector<std::string>{"*.[jJ][pP][gG]", "*.[wW][eE][bB][pP]", "*.[hH][eE][iI][cC]", "*.[tT][iI][fF]"}));
    EXPECT_EQ(case_folded_pattern("JPG"), "*.[jJ][pP][gG]");
    // A digit has no case, so 4 stays bare while m and p become bracket pairs.
    EXPECT_EQ(case_folded_pattern("mp4"), "*.[mM][pP]4");
    EXPECT_TRUE(filter_patterns(FileFilter{"none", {}}).empty());
}

TEST(FileDialogPatterns, MatchAnyLetterCaseOfTheirExtensionOnly) {
    struct Case {
        const char* ext;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"jpg", "a.jpg", true},       {"jpg", "A.JPG", true},     {"jpg", "b.Jpg", true},
        {"jpg", "photo.2.jPg", true}, {"jpg", "a.jpeg", false},   {"jpg", "a.jpg.txt", false},
        {"jpg", "jpg", false},        {"png", "x.PnG", true},     {"png", "x.pn", false},
        {"mp4", "v.MP4", true},       {"mp4", "v.mpa", false},    {"tif", "scan.tiff", false},
    };
    for (const auto& c : cases) {
        const std::string pattern = case_folded_pattern(c.ext);
        // fnmatch returns 0 on a match and must cover the whole name: *.[jJ][pP][gG] takes
        // photo.2.jPg, with * covering photo.2, but not a.jpg.txt.
        EXPECT_EQ(::fnmatch(pattern.c_str(), c.name, 0) == 0, c.matches) << pattern << " vs " << c.name;
    }
}

}  // namespace
}  // namespace quorvex::platform
