// The settings object the compress and convert tools hand to the quick-compress reader.
#include <gtest/gtest.h>

#include "mcp/tool_compress.h"

namespace quorvex::mcp {
namespace {

TEST(CompressSettingsTest, DefaultsReachTheBatch) {
    auto s = engine::quick_compress_settings_from_value(compress_settings_object(86, 100, "keep", true, std::nullopt, 0));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->mode, "manual");
    EXPECT_EQ(s->quality, 86);
    EXPECT_EQ(s->scale, 100.0);
    EXPECT_EQ(s->format, "keep");
    EXPECT_TRUE(s->stripMetadata);
    EXPECT_TRUE(s->preventLarger);
    EXPECT_EQ(s->exportMode, "same-folder");
    EXPECT_EQ(s->fixedFolder, std::nullopt);
    EXPECT_EQ(s->exportSuffix, "-quorvex");
    EXPECT_EQ(s->targetSizeKb, 0u);
    EXPECT_FALSE(s->resize);
}

TEST(CompressSettingsTest, ConvertIntoARelativeFolder) {
    // A relative output directory is passed on unchanged; convert may grow the file.
    auto s = engine::quick_compress_settings_from_value(
        compress_settings_object(70, 12.5, "image/webp", false, std::string("out/dir"), 300));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->quality, 70);
    EXPECT_EQ(s->scale, 12.5);
    EXPECT_EQ(s->format, "image/webp");
    EXPECT_FALSE(s->preventLarger);
    EXPECT_EQ(s->exportMode, "fixed-folder");
    EXPECT_EQ(s->fixedFolder, std::optional<std::string>("out/dir"));
    EXPECT_EQ(s->targetSizeKb, 300u);
}

}  // namespace
}  // namespace quorvex::mcp
