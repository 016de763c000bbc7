/*
 * Checks the store of imported fonts: files named after their contents in one folder, and a JSON
 * index that ties family names to those files. The first tests cover names, blank families and the
 * JSON readers without touching the disk. The fixture tests then save and load through the real
 * file system, including damaged indexes, failed writes, blocked paths and overlapping threads.
 * Saving puts the font file in place before it deals with the index, so a failure at the index
 * leaves the font file behind.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "common/files.h"
#include "lib/app_data_fixture.h"
#include "lib/imported_fonts.h"

namespace quorvex::shell {
namespace {

namespace fs = std::filesystem;

const std::string kAbc = "ae4b3280e56e2faf83f414a6e3dabe9d5fbe18976544c05fed121accb85b53fc.font";
const std::string kFive = "e77b9a9ae9e30b0dbdb6f510a264ef9de781501d7b6b92ae89eb059c5ab743db.font";

TEST(ImportedFontNamesTest, HashNamesAndTheirCheck) {
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(font_file_name(std::string("\0\1\2", 3)), kAbc);
    EXPECT_EQ(font_file_name("\5"), kFive);
    EXPECT_TRUE(is_font_file_name(kAbc));
    // A valid name is 64 lower-case hex digits and ".font". Two of the bad ones keep the right
    // length but hold a slash, first at the front and then as the last digit, so checking length
    // and ending alone would let them through.
    for (std::string bad : {std::string("../../x.font"), kAbc.substr(1), "A" + kAbc.substr(1), kAbc + "x",
                            kAbc.substr(0, 64) + ".FONT", "/" + kAbc.substr(1), kAbc.substr(0, 63) + "/.font",
                            std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_font_file_name(bad));
    }
}

TEST(ImportedFontNamesTest, BlankFamiliesByUnicodeWhiteSpace) {
    for (const char* blank : {"", " ", "   ", "\t\n\r\v\f", "\u3000", "\u00a0", "\u2003 \u2029", "\u0085", "\u202f\u205f"})
        EXPECT_TRUE(is_blank(blank)) << blank;
    for (const char* word : {"A", " A ", "\u3000字\u3000", "\u200b", "_"}) EXPECT_FALSE(is_blank(word)) << word;
}

TEST(ImportedFontReaderTest, RecordsAndPayloads) {
    auto both = json::read<std::vector<StoredImportedFont>>(R"([{"family":"A","file_name":"f","x":1},["B","g"]])");
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_EQ((*both)[1].family, "B");
    EXPECT_EQ((*both)[1].file_name, "g");
    // Unlike the extra key "x" above, a repeated known key is an error, and so are a missing
    // field, a null, a wrong type and an array that does not have exactly two items.
    for (const char* bad : {R"({})", R"([{}])", R"([{"family":"A"}])", R"([{"file_name":"f"}])",
                            R"([{"family":null,"file_name":"f"}])", R"([{"family":"A","file_name":"f","family":"B"}])",
                            R"([["A"]])", R"([["A","f","x"]])", R"([{"family":"A","file_name":1}])"}) {
        SCOPED_TRACE(bad);
        auto r = json::read<std::vector<StoredImportedFont>>(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
    auto payload = json::read<ImportedFontPayload>(R"(["F",[0,255]])");
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(payload->data, (std::vector<std::uint8_t>{0, 255}));
    // Data must be a list of numbers from 0 to 255; base64 text is refused here although loading
    // answers with it.
    for (const char* bad : {R"({"family":"F"})", R"({"data":[1]})", R"({"family":"F","data":[256]})",
                            R"({"family":"F","data":[-1]})", R"({"family":"F","data":null})", R"({"family":"F","data":"AAEC"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::read<ImportedFontPayload>(bad).ok());
    }
}

class ImportedFontsTest : public testing::AppDataTest {
protected:
    static ImportedFontPayload font(std::string family, std::string bytes) {
        return ImportedFontPayload{std::move(family), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    fs::path index() const { return data_ / "watermark-fonts.json"; }
    fs::path fonts() const { return data_ / "watermark-fonts"; }
    // The iterator throws when the folder does not exist, so call this only after a save or a test
    // has created it. Temporary files would show up in the set too.
    std::set<std::string> font_files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(fonts())) names.insert(e.path().filename());
        return names;
    }
};

TEST_F(ImportedFontsTest, SaveStoresEachFileOnceAndOneRecordPerFamily) {
    ASSERT_TRUE(save_imported_font(font("A", std::string("\0\1\2", 3))).ok());
    ASSERT_TRUE(save_imported_font(font("B", std::string("\0\1\2", 3))).ok());
    ASSERT_TRUE(save_imported_font(font("A", "\5")).ok());
    ASSERT_TRUE(save_imported_font(font(" B ", "\5")).ok());
    EXPECT_EQ(font_files(), (std::set<std::string>{kAbc, kFive}));
    struct stat st;
    ASSERT_EQ(::stat((fonts() / kAbc).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Saving "A" again drops its old record and appends the new one, which puts it after "B". " B
    // " is a family of its own because names are not trimmed, and the index ends without a
    // newline.
    EXPECT_EQ(*files::read_all(index()),
              "[\n  {\n    \"family\": \"B\",\n    \"file_name\": \"" + kAbc + "\"\n  },\n  {\n    \"family\": \"A\",\n"
              "    \"file_name\": \"" + kFive + "\"\n  },\n  {\n    \"family\": \" B \",\n    \"file_name\": \"" + kFive +
              "\"\n  }\n]");
    auto loaded = load_imported_fonts();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, R"([{"family":"B","data":"AAEC"},{"family":"A","data":"BQ=="},{"family":" B ","data":"BQ=="}])");
}

TEST_F(ImportedFontsTest, LimitsAndBlankFamilies) {
    for (auto bad : {font("", "x"), font("  ", "x"), font("\u3000", "x"), font("A", "")}) {
        auto r = save_imported_font(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "字体文件无效或超过 64 MB");
    }
    EXPECT_FALSE(fs::exists(data_));  // refused before anything was created
    ImportedFontPayload big{"Big", std::vector<std::uint8_t>(kMaxImportedFontBytes + 1, 7)};
    EXPECT_EQ(save_imported_font(big).error(), "字体文件无效或超过 64 MB");
    // One byte less is exactly the limit, which is still accepted.
    big.data.pop_back();
    ASSERT_TRUE(save_imported_font(big).ok());
    auto loaded = load_imported_fonts();
    ASSERT_TRUE(loaded.ok());
    // Base64 turns 3 bytes into 4 characters, so this is a lower bound for the font's data alone.
    EXPECT_GT(loaded->size(), kMaxImportedFontBytes / 3 * 4);
}

TEST_F(ImportedFontsTest, LoadLeavesOutUnusableRecordsAndKeepsTheIndex) {
    ASSERT_TRUE(save_imported_font(font("A", "\5")).ok());
    fs::create_directories(data_ / "outside");
    std::ofstream(root_ / "x.font") << "secret";
    const std::string big = std::string(64, 'b') + ".font";
    // The comma expression creates the file first, since resize_file needs an existing one. The
    // name has the valid form, so only the size can rule this record out.
    fs::resize_file((std::ofstream(fonts() / big), fonts() / big), kMaxImportedFontBytes + 1);
    const std::string dir_name = std::string(64, 'd') + ".font";
    fs::create_directory(fonts() / dir_name);
    std::string text = *files::read_all(index());
    // Removes the closing bracket so that more records can be appended to the list.
    text.pop_back();
    text += ",{\"family\":\"Z\",\"file_name\":\"../../x.font\"},[\"Gone\",\"" + std::string(64, 'c') +
            ".font\"],[\"Big\",\"" + big + "\"],[\"Dir\",\"" + dir_name + "\"]]";
    std::ofstream(index()) << text;
    auto loaded = load_imported_fonts();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, R"([{"family":"A","data":"BQ=="}])");
    EXPECT_EQ(*files::read_all(index()), text);
}

TEST_F(ImportedFontsTest, ADamagedIndexIsNeverRepaired) {
    fs::create_directories(data_);
    std::ofstream(index()) << "{}";
    auto load = load_imported_fonts();
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error().rfind("已导入字体记录已损坏：invalid type: map", 0), 0u) << load.error();
    // Saving reads the same index and must fail with the same text, not start a new list over the
    // damaged one.
    auto save = save_imported_font(font("A", "\5"));
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), load.error());
    EXPECT_EQ(*files::read_all(index()), "{}");
    EXPECT_EQ(font_files(), std::set<std::string>{kFive});  // the font file stays
}

TEST_F(ImportedFontsTest, WriteFailuresLeaveNoFileUnderAValidName) {
    // Writes past 1 KiB fail (EFBIG instead of SIGXFSZ).
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The signal's default action would end the test process; when it is ignored, the write
    // returns an error instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again. It holds for the whole process
    // and is restored before the first assertion can leave the test.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = save_imported_font(font("A", std::string(4096, 'x')));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("无法保存字体文件：File too large", 0), 0u) << r.error();
    EXPECT_TRUE(font_files().empty());
    EXPECT_FALSE(fs::exists(index()));
    // A later save of the same bytes stores them whole.
    ASSERT_TRUE(save_imported_font(font("A", std::string(4096, 'x'))).ok());
    EXPECT_EQ(fs::file_size(fonts() / font_file_name(std::string(4096, 'x'))), 4096u);
}

TEST_F(ImportedFontsTest, BlockedPathsAnswerTheirTexts) {
    fs::create_directories(data_);
    std::ofstream(fonts()) << "not a folder";
    auto r = save_imported_font(font("A", "\5"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    fs::remove(fonts());
    fs::create_directory(index());
    r = save_imported_font(font("A", "\5"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法保存字体记录：Is a directory (os error 21)");
    // The index is blocked by a folder of its name, yet the font file has already been stored and
    // stays.
    EXPECT_EQ(font_files(), std::set<std::string>{kFive});
}

TEST_F(ImportedFontsTest, OverlappingSavesLoseNoRecord) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Thread pairs share bytes, so files are raced for too.
                if (!save_imported_font(font("F" + std::to_string(t) + "-" + std::to_string(i),
                                             "bytes" + std::to_string(t / 2) + "-" + std::to_string(i)))
                         .ok())
                    ++failures;
                if (!load_imported_fonts().ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto records = read_imported_font_index();
    ASSERT_TRUE(records.ok()) << records.error();
    std::set<std::string> families;
    for (const auto& r : *records) families.insert(r.family);
    // Eight threads with 10 families each make 80. The set finds lost records and the list size
    // finds duplicates; t / 2 gives four groups of shared contents, so 4 * 10 = 40 files.
    EXPECT_EQ(families.size(), 80u);
    EXPECT_EQ(records->size(), 80u);
    EXPECT_EQ(font_files().size(), 40u);  // no temp file left either
}

}  // namespace
}  // namespace quorvex::shell
