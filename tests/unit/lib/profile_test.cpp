/*
 * Checks the application profile from its JSON text to its file on disk. The reader and writer
 * tests work on strings alone, through json::read and write_app_profile. The fixture tests then
 * save and load app-profile.json under data_, covering permissions, links, damaged content, things
 * of the wrong type at a path, and concurrent callers. A profile that does not exist is a
 * successful load with an empty optional, which callers must tell apart from a failed load.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <thread>

#include "common/files.h"
#include "common/os_error.h"
#include "lib/app_data_fixture.h"
#include "lib/profile.h"

namespace quorvex::shell {
namespace {

namespace fs = std::filesystem;

TEST(ProfileReaderTest, RefusesEveryFaultWithItsPosition) {
    struct Case {
        const char* text;
        const char* message;  // start of the reader's message
    };
    // Four fields are required and desktopPreferences is optional. settings and customPresets take
    // any JSON value, which is why a plain 1 serves for them, while activePresetId must be a
    // string and localFonts an array of strings. The array form lists the fields in order: three
    // elements are too few, and a sixth is reported as trailing characters.
    const Case cases[] = {
        {"", "EOF while parsing"},
        {"   ", "EOF while parsing"},
        {"null", "invalid type: null, expected struct NativeAppProfile"},
        {"5", "invalid type"},
        {R"({"customPresets":1,"activePresetId":"a","localFonts":[]})", "missing field `settings`"},
        {R"({"settings":1,"activePresetId":"a","localFonts":[]})", "missing field `customPresets`"},
        {R"({"settings":1,"customPresets":1,"localFonts":[]})", "missing field `activePresetId`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a"})", "missing field `localFonts`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":null,"localFonts":[]})", "invalid type: null"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":null})", "invalid type: null"},
        {R"({"settings":1,"customPresets":1,"activePresetId":7,"localFonts":[]})", "invalid type: integer `7`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[1]})", "invalid type: integer `1`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":{}})", "invalid type: map"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[],"settings":2})", "duplicate field `settings`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[],"desktopPreferences":1,"desktopPreferences":2})",
         "duplicate field `desktopPreferences`"},
        {R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[]} x)", "trailing characters"},
        {R"([1,2,"a"])", "invalid length 3"},
        {R"([1,2,"a",[],null,6])", "trailing characters"},
        {R"([1,2,null,[]])", "invalid type: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = json::read<NativeAppProfile>(c.text);
        ASSERT_FALSE(r.ok());
        // rfind with start position 0 can match only at the beginning, so this is a prefix check
        // that leaves the rest of the message free.
        EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
        // The position has to close the message; text added after the column number would fail
        // here.
        EXPECT_TRUE(std::regex_search(r.error(), std::regex(" at line [0-9]+ column [0-9]+$"))) << r.error();
    }
}

TEST(ProfileReaderTest, AcceptsBothFormsAndKeepsOpaqueValuesWhole) {
    // The unknown key is skipped and not refused, and null is a valid value for customPresets
    // because that field is kept as an opaque JSON value.
    auto obj = json::read<NativeAppProfile>(
        R"({"unknown":1,"settings":{"b":1,"a":[null]},"customPresets":null,"activePresetId":"p","localFonts":["x"]})");
    ASSERT_TRUE(obj.ok()) << obj.error();
    EXPECT_TRUE(obj->customPresets.is_null());
    EXPECT_EQ(obj->activePresetId, "p");
    EXPECT_EQ(obj->localFonts, std::vector<std::string>{"x"});
    EXPECT_FALSE(obj->desktopPreferences.has_value());
    // Writing back drops the unknown key and sorts the keys inside settings, so b,a becomes a,b.
    // The top-level fields keep their fixed order instead, and absent preferences are written as
    // null.
    EXPECT_EQ(write_app_profile(*obj, false),
              R"({"settings":{"a":[null],"b":1},"customPresets":null,"activePresetId":"p","localFonts":["x"],"desktopPreferences":null})");

    // In the array form the fifth element may be left out, which reads as no preferences.
    auto four = json::read<NativeAppProfile>(R"([1,2,"a",[]])");
    ASSERT_TRUE(four.ok()) << four.error();
    EXPECT_FALSE(four->desktopPreferences.has_value());
    auto five = json::read<NativeAppProfile>(R"([1,2,"a",[],{"z":1}])");
    ASSERT_TRUE(five.ok()) << five.error();
    ASSERT_TRUE(five->desktopPreferences.has_value());
    // An explicit null reads the same as a missing field, so a file written without preferences
    // loads back without them.
    auto null_prefs = json::read<NativeAppProfile>(R"({"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[],"desktopPreferences":null})");
    ASSERT_TRUE(null_prefs.ok());
    EXPECT_FALSE(null_prefs->desktopPreferences.has_value());
}

TEST(ProfileWriterTest, FileLayout) {
    // The input gives the fields out of order with one unknown key among them, so the expected
    // text shows that the layout comes from the writer and not from what was read.
    auto p = json::read<NativeAppProfile>(
        R"({"localFonts":[],"activePresetId":"p1","customPresets":null,"settings":{"b":1,"a":{"d":2.0,"c":[]},"s":"\u001f/é"},"extra":5,"desktopPreferences":{"y":{},"x":0.1}})");
    ASSERT_TRUE(p.ok()) << p.error();
    // The indented form uses two spaces per level, keeps empty containers on one line and ends
    // without a newline. 2.0 must not shrink to 2, and the control character stays escaped while
    // the slash and é are written as they are.
    EXPECT_EQ(write_app_profile(*p, true),
              "{\n  \"settings\": {\n    \"a\": {\n      \"c\": [],\n      \"d\": 2.0\n    },\n    \"b\": 1,\n"
              "    \"s\": \"\\u001f/é\"\n  },\n  \"customPresets\": null,\n  \"activePresetId\": \"p1\",\n"
              "  \"localFonts\": [],\n  \"desktopPreferences\": {\n    \"x\": 0.1,\n    \"y\": {}\n  }\n}");
}

class ProfileFileTest : public testing::AppDataTest {
protected:
    // The id is what the tests use to recognise which save they loaded. customPresets and
    // desktopPreferences keep their defaults.
    static NativeAppProfile profile(std::string id) {
        NativeAppProfile p;
        p.settings = json::Value::object();
        p.settings.set("quality", 80);
        p.activePresetId = std::move(id);
        p.localFonts = {"A"};
        return p;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so a
        // comparison with 0600 also fails on an unexpected special bit.
        return st.st_mode & 07777;
    }
    fs::path file() const { return data_ / "app-profile.json"; }
};

// A missing file is no error: the load succeeds with nothing in it. The load itself must leave the
// folder open to its owner alone.
TEST_F(ProfileFileTest, LoadWithoutFileCreatesThePrivateFolder) {
    auto r = load_app_profile();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(mode_of(data_), 0700u);
}

TEST_F(ProfileFileTest, SaveThenLoadAndModes) {
    ASSERT_TRUE(save_app_profile(profile("a")).ok());
    // A new file is private to its owner, but a later save keeps the mode it finds: after the
    // chmod to 0644 below, the second save must not return it to 0600.
    EXPECT_EQ(mode_of(file()), 0600u);
    auto loaded = load_app_profile();
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ((*loaded)->activePresetId, "a");
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(save_app_profile(profile("b")).ok());
    EXPECT_EQ(mode_of(file()), 0644u);
    EXPECT_EQ((*load_app_profile())->activePresetId, "b");
}

// The match is exact and case-sensitive: "en" is taken, while "EN", a number, a missing key or
// preferences that are not an object fall back to "zh".
TEST_F(ProfileFileTest, TheInterfaceLanguageIsTheStoredPreferencesOne) {
    EXPECT_EQ(stored_interface_language(), "zh");  // nothing stored yet
    struct Case {
        const char* preferences;  // JSON text, or nullptr for none
        const char* language;
    };
    const Case cases[] = {
        {R"({"language":"en","theme":"dark"})", "en"},
        {R"({"language":"zh"})", "zh"},
        {R"({"language":"EN"})", "zh"},
        {R"({"language":7})", "zh"},
        {R"({})", "zh"},
        {R"(["en"])", "zh"},
        {nullptr, "zh"},
    };
    for (const auto& c : cases) {
        NativeAppProfile p = profile("a");
        if (c.preferences != nullptr) p.desktopPreferences = *json::parse(c.preferences);
        EXPECT_EQ(profile_language(p), c.language) << (c.preferences ? c.preferences : "none");
        // Each case is also saved, so the answer read from the file has to agree with the one from
        // the profile in memory.
        ASSERT_TRUE(save_app_profile(p).ok());
        EXPECT_EQ(stored_interface_language(), c.language) << (c.preferences ? c.preferences : "none");
    }
    std::ofstream(file()) << "{";  // unreadable
    EXPECT_EQ(stored_interface_language(), "zh");
}

TEST_F(ProfileFileTest, ALinkAtTheFileNameStaysAndItsTargetIsReplaced) {
    fs::create_directories(data_);
    const fs::path target = root_ / "elsewhere.json";
    // The relative link resolves from data_ to elsewhere.json in root_, which does not exist yet.
    // The save therefore has to create the target through a dangling link, without putting a
    // regular file in the link's place.
    fs::create_symlink("../elsewhere.json", file());
    ASSERT_TRUE(save_app_profile(profile("linked")).ok());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ((*load_app_profile())->activePresetId, "linked");
}

TEST_F(ProfileFileTest, FailuresAnswerTheirTextsAndLeaveTheFile) {
    fs::create_directories(data_);
    std::ofstream(file()) << "{";
    auto damaged = load_app_profile();
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().rfind("应用配置已损坏：", 0), 0u) << damaged.error();
    // A failed load must leave the damaged text as it was, neither repaired nor removed.
    EXPECT_EQ(*files::read_all(file()), "{");

    fs::remove(file());
    // With a folder at the file's name the two calls differ: the load answers as if no profile
    // were stored, while the save fails with EISDIR.
    fs::create_directory(file());
    auto as_folder = load_app_profile();
    ASSERT_TRUE(as_folder.ok());
    EXPECT_FALSE(as_folder->has_value());
    auto save = save_app_profile(profile("x"));
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), "无法保存应用配置：" + os_error_text(EISDIR));
    // No temp file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_)) ++entries;
    // The one entry is the folder app-profile.json itself.
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileFileTest, AFileInThePlaceOfTheFolder) {
    // A regular file now stands where the data folder belongs, so creating the folder fails. Load
    // and save both pass on the same bare EEXIST text, without the prefix used for the save
    // failure above.
    fs::remove_all(data_);
    std::ofstream(data_) << "x";
    auto load = load_app_profile();
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error(), os_error_text(EEXIST));
    auto save = save_app_profile(profile("x"));
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), os_error_text(EEXIST));
}

TEST_F(ProfileFileTest, OverlappingSavesAndLoadsAlwaysSeeOneWholeSave) {
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                auto p = profile("t" + std::to_string(t) + "-" + std::to_string(i));
                // The font count and letter both follow from the thread number, so a loaded
                // profile can be checked against its own id: thread 3 writes 80 names of 200 'd'
                // characters. The differing lengths make a mix of two saves show up.
                p.localFonts.assign(50 + t * 10, std::string(200, char('a' + t)));
                if (!save_app_profile(p).ok()) ++bad;
                auto loaded = load_app_profile();
                if (!loaded.ok() || !loaded->has_value()) {
                    ++bad;
                    continue;
                }
                const auto& got = **loaded;
                // For an id such as "t3-17" the character at index 1 is the thread digit. This
                // holds only while thread numbers have one digit, so at most ten threads. The
                // check uses this digit and not t, because the load may return another thread's
                // save.
                const char c = got.activePresetId[1];
                if (got.localFonts.size() != std::size_t(50 + (c - '0') * 10) ||
                    got.localFonts[0] != std::string(200, char('a' + (c - '0'))))
                    ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_)) ++entries;
    // Only the profile may remain; a temporary file left by one of the 320 saves would raise the
    // count.
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace quorvex::shell
