/*
 * Tests how font files are found and read, using real temporary folders. collect_font_files walks
 * a folder tree and appends to a list that its caller owns, bounded by depth and by the length of
 * that list. system_font_dirs names the folders to search, and read_font_face returns a file's
 * content as base64 only if it lies in one of them. Because those folders depend on HOME, the
 * tests that change it share a fixture that puts it back.
 */
#include "lib/system_fonts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvex::shell {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder and removes it with its content when the test ends.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qvx-fonts-XXXXXX").string();
        // mkdtemp replaces the X characters inside the buffer, so the path can be copied only
        // after the call.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The overload with an error code is used because a destructor must not throw.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Directory order is unspecified, so the names are sorted, and taken relative to root because the
// temporary name changes with each run.
std::vector<std::string> names_under(const fs::path& root, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FontWalk, DepthExtensionsAndLinks) {
    TempDir t;
    const fs::path root = t.path() / "fonts";
    fs::path deep = root;
    // Builds root/d1/.../d8, whose last folder is at depth 8, the deepest one still read. The d9
    // folder below it is one step too far.
    for (int i = 1; i <= 8; ++i) deep /= "d" + std::to_string(i);
    touch(deep / "deep8.ttf");
    touch(deep / "d9" / "deep9.ttf");
    touch(root / "UPPER.TTF");
    touch(root / "mixed.OtC");
    touch(root / "sans.otf");
    touch(root / "set.ttc");
    touch(root / "web.woff2");
    touch(root / "mac.dfont");
    // Neither ".ttf" nor "ttf" has an extension by std::filesystem's rules, so both stay out of
    // the result.
    touch(root / ".ttf");
    touch(root / "ttf");
    touch(t.path() / "elsewhere" / "linked.ttf");
    // Links to folders are followed and their files listed under the link's own path. A dangling
    // link with a font extension is still listed, while a real folder named folder.ttf is not.
    fs::create_directory_symlink(t.path() / "elsewhere", root / "link");
    fs::create_symlink(t.path() / "missing.ttf", root / "dangling.ttf");
    fs::create_directories(root / "folder.ttf");

    std::vector<fs::path> found;
    collect_font_files(root, 0, found);
    for (const auto& p : found) EXPECT_EQ(p.native().rfind(root.native(), 0), 0u) << p;
    EXPECT_EQ(names_under(root, found),
              (std::vector<std::string>{"UPPER.TTF", "d1/d2/d3/d4/d5/d6/d7/d8/deep8.ttf", "dangling.ttf",
                                        "link/linked.ttf", "mixed.OtC", "sans.otf", "set.ttc"}));

    // The depth counts from where the walk starts.
    std::vector<fs::path> from_d2;
    // Starting at d2 with depth 2 puts d8 at depth 8 again, so the same file is the last one
    // reached.
    collect_font_files(root / "d1" / "d2", 2, from_d2);
    EXPECT_EQ(names_under(root, from_d2), std::vector<std::string>{"d1/d2/d3/d4/d5/d6/d7/d8/deep8.ttf"});
    std::vector<fs::path> too_deep;
    collect_font_files(root, 9, too_deep);
    EXPECT_TRUE(too_deep.empty());
}

TEST(FontWalk, UnlistableFolderAddsNothing) {
    std::vector<fs::path> found;
    collect_font_files("/nonexistent-qvx-fonts", 0, found);
    EXPECT_TRUE(found.empty());
}

TEST(FontWalk, CountIsCheckedOnEnteringAFolder) {
    TempDir t;
    for (int i = 0; i < 4005; ++i) touch(t.path() / "many" / ("f" + std::to_string(i) + ".ttf"));
    touch(t.path() / "more" / "late.ttf");

    // A folder entered below the limit is read to its end.
    std::vector<fs::path> found(3999, fs::path("/x.ttf"));
    collect_font_files(t.path() / "many", 0, found);
    EXPECT_EQ(found.size(), 3999u + 4005u);
    // Once the list holds 4,000 paths no folder is entered.
    collect_font_files(t.path() / "more", 0, found);
    EXPECT_EQ(found.size(), 3999u + 4005u);

    // The same folder does yield late.ttf to a list of 3999, which shows that the length of the
    // list kept it out before.
    std::vector<fs::path> fresh(3999, fs::path("/x.ttf"));
    collect_font_files(t.path() / "more", 0, fresh);
    EXPECT_EQ(fresh.size(), 4000u);
}

class HomeEnv : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) saved_ = h;
    }
    void TearDown() override {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    // Empty means HOME was not set at all, in which case TearDown unsets it again.
    std::optional<std::string> saved_;
};

TEST_F(HomeEnv, FontFoldersFollowHome) {
    ::setenv("HOME", "/home/qvx", 1);
    EXPECT_EQ(system_font_dirs(), (std::vector<fs::path>{"/usr/share/fonts", "/usr/local/share/fonts",
                                                         "/home/qvx/.local/share/fonts", "/home/qvx/.fonts"}));
    // Without a usable HOME the two per-user folders are left out and not built from an incomplete
    // path.
    const std::vector<fs::path> system_only{"/usr/share/fonts", "/usr/local/share/fonts"};
    ::setenv("HOME", "", 1);
    EXPECT_EQ(system_font_dirs(), system_only);
    ::unsetenv("HOME");
    EXPECT_EQ(system_font_dirs(), system_only);
}

TEST_F(HomeEnv, ReadRefusesWhatIsNotAFontFileInTheFolders) {
    TempDir t;
    ::setenv("HOME", t.path().c_str(), 1);
    const fs::path fonts = t.path() / ".fonts";
    fs::create_directories(fonts / "sub.ttf");
    touch(fonts / "notes.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, so it has to be refused
    // by its file type before any read.
    ASSERT_EQ(::mkfifo((fonts / "pipe.ttf").c_str(), 0600), 0);
    touch(t.path() / "outside.ttf");
    fs::create_symlink(t.path() / "outside.ttf", fonts / "out.ttf");

    struct Case {
        fs::path path;
        std::string error;
    };
    // The location is judged after links are resolved, so out.ttf is refused although it sits in
    // the folder. A missing path gives the system's error instead of the folder refusal, and
    // notes.txt passes the location check but fails on its extension. The explicit length 7 keeps
    // the null byte inside the path.
    const std::vector<Case> cases{
        {fonts / "sub.ttf", "只能读取系统字体目录中的字体文件"},
        {fonts / "pipe.ttf", "只能读取系统字体目录中的字体文件"},
        {fonts / "out.ttf", "只能读取系统字体目录中的字体文件"},
        {t.path() / "outside.ttf", "只能读取系统字体目录中的字体文件"},
        {fonts / ".." / ".fonts-x" / "a.ttf", "无法读取字体文件：No such file or directory (os error 2)"},
        {fonts / "notes.txt", "不支持该字体文件格式"},
        {std::string("a\0b.ttf", 7), "无法读取字体文件：Invalid argument (os error 22)"},
        {"", "无法读取字体文件：No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = read_font_face(c.path.native(), 0);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // A path from outside that resolves into a font folder is accepted.
    touch(fonts / "plain.ttf");
    fs::create_symlink(fonts / "plain.ttf", t.path() / "in.ttf");
    auto r = read_font_face((t.path() / "in.ttf").native(), 0);
    ASSERT_TRUE(r.ok()) << r.error();
    // This is base64 for the single byte "x" that touch() writes, so the content is returned
    // without being checked as a font.
    EXPECT_EQ(*r, "eA==");
}

}  // namespace
}  // namespace quorvex::shell
