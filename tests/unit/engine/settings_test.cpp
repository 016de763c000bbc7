/*
 * Tests how compression settings are read from JSON, converted and written back.
 * QuickCompressSettings text goes through json::read, and to_compression_settings then turns the
 * result into the wider watcher settings, clamping values and replacing zero limits.
 * watcher_settings_json writes those out, and its exact text is used to check many fields at once.
 * The refusal cases look for a telling fragment in the error, so that a user can find the
 * offending value.
 */
#include <gtest/gtest.h>

#include "engine/compress/settings.h"

namespace quorvex::engine {
namespace {

// Holds the required keys alone, so whatever else appears after reading is a default.
const char* kBase =
    R"({"quality":80,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"same-folder","exportSuffix":"-q"})";

TEST(QuickCompressSettingsReader, DefaultsOfTheOptionalKeys) {
    auto r = json::read<QuickCompressSettings>(kBase);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mode, "manual");
    EXPECT_EQ(r->renameTemplate, "");
    EXPECT_FALSE(r->fixedFolder.has_value());
    EXPECT_EQ(r->targetSizeKb, 0u);
    EXPECT_FALSE(r->resize);
    EXPECT_EQ(r->resizeMode, "");
    EXPECT_EQ(r->maxWidth, 0u);
    EXPECT_EQ(r->maxHeight, 0u);
    EXPECT_EQ(r->scale, 100.0);

    // An absent limit is read as 0, but the converted settings hold 4294967295, because 0 means
    // "no limit" on the reading side. exportSuffix arrives as outputSuffix. Comparing the whole
    // text also fixes the key order and the form of numbers, such as 100.0 for the scale.
    auto w = to_compression_settings(*r);
    EXPECT_EQ(watcher_settings_json(w),
              R"({"profiles":[],"folderRename":null,"onlyWhenNeeded":false,"notifyOnComplete":true,)"
              R"("showFloatingResult":false,"inputFolder":"","inputFolders":[],"outputFolder":"",)"
              R"("outputSuffix":"-q","renameTemplate":"","mode":"manual","quality":80,"scale":100.0,)"
              R"("format":"keep","resize":false,"resizeMode":"","maxWidth":4294967295,)"
              R"("maxHeight":4294967295,"stripMetadata":true,"preventLarger":true,"targetSizeKb":0})");
}

// With both quality and format absent, quality is the one reported. A repeated key is refused
// instead of the last one winning. Quality must be written as an integer that fits eight bits, so
// 300, 80.5 and even 80.0 fail. renameTemplate may be left out but may not be null, and an array
// in field order is not accepted in place of an object.
TEST(QuickCompressSettingsReader, RefusalsNameTheKey) {
    struct Case {
        const char* text;
        // A fragment the error must contain: a full phrase, the rejected value, or the type that
        // was found or expected.
        const char* key;
    } cases[] = {
        {R"({"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "missing field `quality`"},
        {R"({"scale":100,"stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "missing field `quality`"},
        {R"({"quality":80,"quality":81,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "duplicate field `quality`"},
        {R"({"quality":300,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "300"},
        {R"({"quality":80.5,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "80.5"},
        {R"({"quality":80.0,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "80"},
        {R"({"quality":80,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":"","renameTemplate":null})", "null"},
        {R"({"quality":80,"scale":"1","format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":""})", "string"},
        {R"([80,100,"keep",true,true,"m",""])", "QuickCompressSettings"},
    };
    for (const auto& c : cases) {
        auto r = json::read<QuickCompressSettings>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.key), std::string::npos) << c.text << " -> " << r.error();
    }
}

// For fixedFolder null means the same as leaving the key out, unlike renameTemplate in the
// refusals above. Unknown keys are skipped together with their nested values.
TEST(QuickCompressSettingsReader, NullFixedFolderAndUnknownKeys) {
    auto r = json::read<QuickCompressSettings>(
        R"({"quality":80,"scale":100,"format":"keep","stripMetadata":true,"preventLarger":true,"exportMode":"m","exportSuffix":"","fixedFolder":null,"other":[1,{}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->fixedFolder.has_value());
}

// "Auto" with a capital picks a mode from the quality: 64 gives small, 80 balanced and 96
// lossless. Lower-case "auto" is a mode of its own and passes through even at quality 10. An
// unknown mode such as "x" ends as small at quality 0. Quality is then held to 1..100 and scale to
// 0.1..800.
TEST(ToCompressionSettings, MapsModesAndClamps) {
    struct Case {
        const char* mode;
        int quality;
        double scale;
        const char* want_mode;
        int want_quality;
        double want_scale;
    } cases[] = {
        {"Auto", 80, 100, "balanced", 80, 100},   {"Auto", 64, 100, "small", 64, 100},
        {"Auto", 96, 100, "lossless", 96, 100},   {"auto", 10, 100, "auto", 10, 100},
        {"x", 0, 100, "small", 1, 100},           {"manual", 255, 100, "manual", 100, 100},
        {"small", 50, 0, "small", 50, 0.1},       {"small", 50, 1000, "small", 50, 800},
        {"balanced", 50, 37.5, "balanced", 50, 37.5},
    };
    for (const auto& c : cases) {
        QuickCompressSettings s;
        s.mode = c.mode;
        s.quality = static_cast<std::uint8_t>(c.quality);
        s.scale = c.scale;
        // One limit is set and the other left alone, so the pair shows that a real limit of 1
        // survives while the missing one becomes kNoLimit.
        s.maxWidth = 1;
        auto w = to_compression_settings(s);
        EXPECT_EQ(w.mode, c.want_mode) << c.mode << " " << c.quality;
        EXPECT_EQ(w.quality, c.want_quality) << c.mode << " " << c.quality;
        EXPECT_EQ(w.scale, c.want_scale);
        EXPECT_EQ(w.maxWidth, 1u);
        EXPECT_EQ(w.maxHeight, kNoLimit);
    }
}

// notifyOnComplete and preventLarger are on when their keys are absent, while the other optional
// switches are off. The second half fills the nested parts and sends them through writer and
// reader.
TEST(WatcherSettingsReader, RequiredKeysOnlyAndRoundTrip) {
    const char* text =
        R"({"inputFolder":"/in","outputFolder":"/out","mode":"auto","quality":80,"scale":100,"format":"keep","resize":false,"maxWidth":0,"maxHeight":0,"stripMetadata":false})";
    auto r = json::read<WatcherSettings>(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->notifyOnComplete);
    EXPECT_TRUE(r->preventLarger);
    EXPECT_FALSE(r->onlyWhenNeeded || r->showFloatingResult || r->resize || r->stripMetadata);
    EXPECT_TRUE(r->profiles.empty() && r->inputFolders.empty());
    EXPECT_TRUE(r->outputSuffix.empty() && r->renameTemplate.empty() && r->resizeMode.empty());
    EXPECT_FALSE(r->folderRename.has_value());

    WatcherSettings outer = *r;
    outer.folderRename = BatchRenameRequest{"/r", "(\\d+)", "{code}", 2, 3, "_", true, "keep", 86};
    // Settings can contain settings: the profile is the plain version read above, without the
    // rename request just added to outer.
    outer.profiles.push_back(*r);
    const std::string written = watcher_settings_json(outer, true);
    auto again = json::read<WatcherSettings>(written);
    ASSERT_TRUE(again.ok()) << again.error();
    // Comparing the two texts covers each field that is written, at both levels. A field the
    // writer dropped would be missing from both, so the next checks look at nested values
    // directly.
    EXPECT_EQ(watcher_settings_json(*again, true), written);
    ASSERT_EQ(again->profiles.size(), 1u);
    EXPECT_EQ(again->folderRename->secondPadding, 3u);
    // Pins the indented form: two spaces a level, hence four inside folderRename, with rootFolder
    // ahead of folderPattern.
    EXPECT_NE(written.find("\"folderRename\": {\n    \"rootFolder\": \"/r\",\n    \"folderPattern\""), std::string::npos);

    // Several required keys are absent here, and the error names outputFolder, the next one after
    // the key that was given.
    auto missing = json::read<WatcherSettings>(R"({"inputFolder":"/in"})");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `outputFolder`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace quorvex::engine
