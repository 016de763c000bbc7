/*
 * Watch tasks are read from JSON, written back and validated against real directories. The
 * validation tests build JSON text and pass it through the same reader, so omitted keys carry the
 * reader's defaults. Validation creates output folders, resolves the watched roots and compares
 * them with each other and with the outputs, then returns one entry per root or a single message.
 * Each of those tests gets its own temporary tree, which is removed afterwards. The last test
 * fixes the JSON of a command's result.
 */
#include "jobs/watch_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;

// The ten required keys, plus whatever `extra` adds.
std::string task_json(const std::string& input, const std::string& output, const std::string& extra = "") {
    // Paths are pasted in without escaping, so they must not contain quotes or backslashes.
    std::string s = "{\"inputFolder\":\"" + input + "\",\"outputFolder\":\"" + output +
                    "\",\"mode\":\"manual\",\"quality\":80,\"scale\":100,\"format\":\"image/webp\","
                    "\"resize\":false,\"maxWidth\":1,\"maxHeight\":1,\"stripMetadata\":true";
    // The extra members come last, so they can also override a required key: a later "quality":9
    // wins over the 80 above.
    if (!extra.empty()) s += "," + extra;
    return s + "}";
}

engine::WatcherSettings read_settings(const std::string& text) {
    auto r = json::read<engine::WatcherSettings>(text);
    EXPECT_TRUE(r.ok()) << r.error() << "\n" << text;
    // A failed read is reported, and default settings are returned so that the caller does not
    // dereference an empty result.
    return r.ok() ? *r : engine::WatcherSettings{};
}

TEST(SerializeWatcherSettings, AllKeysInOrderUnknownKeysGoneProfilesNested) {
    // The keys stand in the reverse of the written order, so the comparison below proves that the
    // writer uses its own order and does not echo the input.
    const std::string rule =
        R"("folderRename":{"quality":90,"outputFormat":"keep","preserveOriginal":true,"wordSeparator":"_",)"
        R"("secondPadding":3,"firstPadding":2,"renameTemplate":"{name}","folderPattern":" (\\d+) ","rootFolder":"/r"})";
    const std::string text = task_json("/top", "", R"("id":"t0","enabled":true,"profiles":[)" +
                                                       task_json("/p1", "@same-folder", R"("name":"one",)" + rule) + "," +
                                                       task_json("/p2", "/o", R"("folderRename":null,"scale":37.5)") +
                                                       "]");
    // Existing text shows that the serializer appends. The prefix is seven characters long, which
    // is what substr(7) removes later.
    std::string out = "prefix:";
    serialize_watcher_settings(read_settings(text), out);

    // "%S" stands for the scale, which is written as a floating-point number: 100 in the input
    // comes out as 100.0. Keys absent from the input are written with their defaults.
    const std::string tail =
        R"("outputSuffix":"","renameTemplate":"","mode":"manual","quality":80,"scale":%S,"format":"image/webp",)"
        R"("resize":false,"resizeMode":"","maxWidth":1,"maxHeight":1,"stripMetadata":true,"preventLarger":true,)"
        R"("targetSizeKb":0})";
    auto task = [&](const std::string& profiles, const std::string& rename, const std::string& in,
                    const std::string& outdir, const std::string& scale) {
        std::string t = tail;
        t.replace(t.find("%S"), 2, scale);
        return R"({"profiles":[)" + profiles + R"(],"folderRename":)" + rename +
               R"(,"onlyWhenNeeded":false,"notifyOnComplete":true,"showFloatingResult":false,"inputFolder":")" + in +
               R"(","inputFolders":[],"outputFolder":")" + outdir + "\"," + t;
    };
    const std::string written_rule =
        R"({"rootFolder":"/r","folderPattern":" (\\d+) ","renameTemplate":"{name}","firstPadding":2,)"
        R"("secondPadding":3,"wordSeparator":"_","preserveOriginal":true,"outputFormat":"keep","quality":90})";
    // Profiles have the full shape of a task, including an empty profile list of their own, and
    // "id", "enabled" and "name" are gone.
    const std::string want = "prefix:" + task(task("", written_rule, "/p1", "@same-folder", "100.0") + "," +
                                                  task("", "null", "/p2", "/o", "37.5"),
                                              "null", "/top", "", "100.0");
    EXPECT_EQ(out, want);

    // What is written reads back to the same text.
    std::string again;
    serialize_watcher_settings(read_settings(out.substr(7)), again);
    EXPECT_EQ(again, out.substr(7));
}

TEST(WatcherSettingsReader, ArgumentRules) {
    // A key given twice counts once, with its last value, at every depth.
    auto twice = read_settings(task_json("/first", "", R"("inputFolder":"/last","quality":"x","quality":9,)"
                                                       R"("profiles":[)" + task_json("/p", "", R"("mode":1,"mode":"auto")") + "]"));
    EXPECT_EQ(twice.inputFolder, "/last");
    // The quality appears three times, as 80, "x" and 9. The text value raises no error because
    // only the last one is converted.
    EXPECT_EQ(twice.quality, 9);
    ASSERT_EQ(twice.profiles.size(), 1u);
    EXPECT_EQ(twice.profiles[0].mode, "auto");

    // The second member is a piece of the expected error: the missing field, or the value that was
    // refused. Integer fields reject numbers in floating-point form even when they are whole, so
    // 1e2 is reported as 100. 4294967296 is one above the 32-bit maximum.
    struct Case {
        std::string text;
        std::string named;
    } refused[] = {
        {task_json("/a", "", R"("profiles":[)" + task_json("/p", "") + R"(,{"outputFolder":""}])"), "`inputFolder`"},
        {task_json("/a", "", R"("outputSuffix":null)"), "null"},
        {task_json("/a", "", R"("quality":80.0)"), "80"},
        {task_json("/a", "", R"("quality":256)"), "256"},
        {task_json("/a", "", R"("quality":-1)"), "-1"},
        {task_json("/a", "", R"("maxWidth":4294967296)"), "4294967296"},
        {task_json("/a", "", R"("targetSizeKb":1e2)"), "100"},
        {task_json("/a", "", R"("scale":1e400)"), "out of range"},
        {"[]", "struct WatcherSettings"},
    };
    for (const auto& c : refused) {
        auto r = json::read<engine::WatcherSettings>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.named), std::string::npos) << c.text << " -> " << r.error();
    }

    // A null folderRename means no rule, unlike the null outputSuffix refused above.
    auto lenient = read_settings(task_json("/a", "", R"("folderRename":null,"scale":0.5,"name":{"x":[null]})"));
    EXPECT_FALSE(lenient.folderRename.has_value());
    EXPECT_EQ(lenient.scale, 0.5);
}

class WatchValidation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array.
        char tmpl[] = "/tmp/quorvex-watch-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // The temporary directory may itself be reached through a link. Resolving it here lets the
        // tests compare it with the resolved roots.
        dir_ = fs::canonical(tmpl);
        // "ab" begins with the same letter as "a" but does not lie inside it, which catches a
        // comparison of plain text prefixes.
        for (const char* d : {"a/sub", "ab", "b"}) fs::create_directories(dir_ / d);
        fs::create_directory_symlink(dir_ / "a", dir_ / "link-a");
        std::FILE* f = std::fopen((dir_ / "file").c_str(), "w");
        std::fclose(f);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `tasks`: one "input|output" text per profile; a single one is the top-level task.
    Result<std::vector<WatchEntry>> validate(const std::vector<std::string>& tasks) {
        auto expand = [&](std::string s) {
            // Replaces all occurrences by searching again from the start, which ends only because
            // the directory path contains no "$T".
            for (std::size_t at; (at = s.find("$T")) != std::string::npos;) s.replace(at, 2, dir_.native());
            return s;
        };
        auto one = [&](const std::string& spec) {
            const auto bar = spec.find('|');
            return task_json(expand(spec.substr(0, bar)), expand(spec.substr(bar + 1)));
        };
        std::string text;
        if (tasks.size() == 1) {
            text = one(tasks[0]);
        } else {
            text = R"("profiles":[)";
            for (std::size_t i = 0; i < tasks.size(); ++i) text += (i ? "," : "") + one(tasks[i]);
            // The outer task has empty folders. An empty input is refused when it is the task
            // itself, so the accepted rows show that the outer folders are ignored once there are
            // profiles.
            text = task_json("", "", text + "]");
        }
        return validate_watch_settings(read_settings(text));
    }

    fs::path dir_;
};

// Refusal for two roots that are equal or nested, in either order and after links are resolved.
constexpr const char* kOverlap = "监测目录重复或相互包含，请使用互不重叠的根目录";
// Refusal for an output whose files could be picked up again by a watched root.
constexpr const char* kLoop = "输出目录与监测目录冲突，可能造成循环处理";

TEST_F(WatchValidation, RootsAndOutputsPairTable) {
    // An output strictly inside its own root is accepted, but one equal to that root or above it
    // is not. Against another task's root, an output may lie neither inside nor above: with "a"
    // watched, "b" cannot write to "a/out". Two tasks may share an output.
    struct Case {
        std::vector<std::string> tasks;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {{"$T/a|"}, nullptr},
        {{"$T/a|@same-folder"}, nullptr},
        {{"$T/a|$T/a/out"}, nullptr},
        {{"$T/a|$T/a/Quorvex"}, nullptr},
        {{"$T/a|$T/a"}, kLoop},
        {{"$T/a|$T/a/"}, kLoop},
        {{"$T/a|$T"}, kLoop},
        {{"$T/a/sub|$T/a"}, kLoop},
        {{"$T/a|$T/ab"}, nullptr},
        {{"$T/a|", "$T/ab|"}, nullptr},
        {{"$T/a|", "$T/a/sub|"}, kOverlap},
        {{"$T/a/sub|", "$T/a|"}, kOverlap},
        {{"$T/a|", "$T/a/|"}, kOverlap},
        {{"$T/a|", "$T/link-a|"}, kOverlap},
        {{"$T/a|", "$T/b|$T/a/out"}, kLoop},
        {{"$T/b|$T/a/out", "$T/a|"}, kLoop},
        {{"$T/a|$T/a/out", "$T/b|"}, nullptr},
        {{"$T/a|$T/b/out", "$T/b|@same-folder"}, kLoop},
        {{"$T/a|$T/shared", "$T/b|$T/shared"}, nullptr},
        {{"$T/a/sub|", "$T/b|$T/a"}, kLoop},
    };
    // The rows share one tree, so output folders made by an earlier row still exist for the later
    // ones.
    for (const auto& c : cases) {
        std::string label;
        for (const auto& t : c.tasks) label += t + " ; ";
        auto r = validate(c.tasks);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(r.ok()) << label << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << label;
            EXPECT_EQ(r.error(), c.refusal) << label;
        }
    }
}

TEST_F(WatchValidation, EntriesHoldCanonicalRootsAndOutputs) {
    auto r = validate({"$T/./link-a/|$T/o/./new", "$T/b|", "$T/ab|@same-folder"});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].root, dir_ / "a");
    EXPECT_EQ((*r)[0].settings.outputFolder, (dir_ / "o/new").native());
    // The input keeps the text it was given, while root holds the resolved folder that the link
    // points to.
    EXPECT_EQ((*r)[0].settings.inputFolder, dir_.native() + "/./link-a/");
    // Neither "o" nor "new" existed before; validation creates the whole path.
    EXPECT_TRUE(fs::is_directory(dir_ / "o/new"));
    EXPECT_EQ((*r)[1].root, dir_ / "b");
    // An empty output and "@same-folder" are markers and not paths, so they are passed on
    // unchanged.
    EXPECT_EQ((*r)[1].settings.outputFolder, "");
    EXPECT_EQ((*r)[2].settings.outputFolder, "@same-folder");
}

TEST_F(WatchValidation, RootTextsAndTheOrderOfChecks) {
    // Inputs are quoted in the message as given, even when empty. In the fourth row a plain file
    // stands where a parent folder is needed, so creating the output fails and the system's error
    // is returned.
    struct Case {
        std::string input;
        std::string output;
        std::string want;
    } cases[] = {
        {"$T/missing", "", "监测文件夹不存在：$T/missing"},
        {"", "", "监测文件夹不存在："},
        {"$T/file", "", "监测目标必须是文件夹"},
        {"$T/a", "$T/file/out", "Not a directory (os error 20)"},
        // The output folder is made before the roots are looked at, and stays.
        {"$T/missing", "$T/kept", "监测文件夹不存在：$T/missing"},
    };
    for (const auto& c : cases) {
        auto r = validate({c.input + "|" + c.output});
        std::string want = c.want;
        if (auto at = want.find("$T"); at != std::string::npos) want.replace(at, 2, dir_.native());
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error(), want);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "kept"));
}

TEST_F(WatchValidation, SizesAreCheckedWhateverResizeSays) {
    const std::string root = (dir_ / "a").native();
    // Each value repeats a key that task_json already set to a valid number and wins by coming
    // last. Resizing is off in all but the last, yet they are refused.
    for (const char* extra : {R"("maxWidth":0)", R"("maxHeight":0)", R"("scale":0)", R"("scale":-3)",
                              R"("maxWidth":0,"resize":true)"}) {
        auto r = validate_watch_settings(read_settings(task_json(root, "", extra)));
        ASSERT_FALSE(r.ok()) << extra;
        EXPECT_EQ(r.error(), "图片尺寸必须大于 0") << extra;
    }
    // The scale need not be whole or reach 1; it only has to be above zero.
    auto half = validate_watch_settings(read_settings(task_json(root, "", R"("scale":0.5)")));
    EXPECT_TRUE(half.ok()) << half.error();

    // The list of folders wins over the single folder.
    auto listed = validate_watch_settings(read_settings(
        task_json((dir_ / "missing").native(), "",
                  "\"inputFolders\":[\"" + root + "\",\"" + (dir_ / "b").native() + "\"]")));
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The missing single folder would have been refused had it been looked at. One task with two
    // listed folders yields two entries.
    EXPECT_EQ(listed->size(), 2u);
}

TEST(CommandOutcomeWriter, ExactlyThreeKeysInOrder) {
    EXPECT_EQ(CommandOutcome::success().json(), R"({"ok":true,"paths":null,"error":null})");
    // Paths are null when none are given and an array otherwise; the quote inside a path is
    // escaped.
    EXPECT_EQ(CommandOutcome::success(std::vector<std::string>{"/a", "/b\"c"}).json(),
              R"({"ok":true,"paths":["/a","/b\"c"],"error":null})");
    EXPECT_EQ(CommandOutcome::refused("不行").json(), R"({"ok":false,"paths":null,"error":"不行"})");
}

}  // namespace
}  // namespace quorvex::jobs
