/*
 * Checks the path helpers, first as comparisons on text and then against real folders. The
 * comparison tests use tables of path pairs and never touch the disk, so ".." and letter case keep
 * their literal meaning. The file tests work in a temporary folder per test and show where links
 * are resolved and which system error comes back when a folder cannot be made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/paths.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;

// The flag holds the expected answer for whichever question a test asks: equal paths in one table,
// "a lies in b" in the other.
struct PathCase {
    const char* a;
    const char* b;
    bool same;
};

// Repeated slashes, trailing slashes and inner "." components are dropped, but a leading "." is
// kept, so "./a" differs from "a". "/a/../b" is not "/b", because with links the two can name
// different places.
TEST(PathsTest, ComparesComponentByComponent) {
    const PathCase cases[] = {
        {"/a/b/", "/a/b", true},
        {"/a/./b", "/a/b", true},
        {"/a//b", "/a/b", true},
        {"/a/b/.", "/a/b", true},
        {"/a/../b", "/b", false},
        {"/a/B", "/a/b", false},
        {"/a/b", "a/b", false},
        {"./a", "a", false},
        {"/a/bc", "/a/b", false},
        {"", "", true},
        {"/", "//", true},
        {"/ab", "/a/b", false},
        {"//a", "/a", true},
        {"./", ".", true},
        {"", ".", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
        // The identity text (the list cache's key) agrees with the comparison.
        EXPECT_EQ(path_identity(c.a) == path_identity(c.b), c.same) << c.a << " vs " << c.b;
    }
}

// Whole components must match: "/a/bc" does not begin with "/a/b", while a path does begin with
// itself.
TEST(PathsTest, LeadingComponents) {
    const PathCase cases[] = {
        {"/a/b/c.png", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/./b/x", "/a//b", true},
        {"/a/bc", "/a/b", false},
        {"/a/bc/x", "/a/b", false},
        {"/a", "/a/b", false},
        {"/A/b/x", "/a/b", false},
        {"/a/../b/x", "/b", false},
        {"a/b", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.a, c.b), c.same) << c.a << " in " << c.b;
}

class PathsFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvex-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PathsFsTest, CanonicalResolvesLinksElseKeepsThePath) {
    fs::create_directory(dir_ / "real");
    std::ofstream(dir_ / "real" / "f.png") << "x";
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    const fs::path real = fs::canonical(dir_) / "real" / "f.png";
    EXPECT_EQ(canonical_or_as_passed(dir_ / "link" / "." / "f.png"), real);
    // ".." is applied after the link is followed: link leads to real, whose parent is the
    // temporary folder, so the path arrives at the same file.
    EXPECT_EQ(canonical_or_as_passed(dir_ / "link" / ".." / "real" / "f.png"), real);
    const fs::path missing = dir_ / "link" / "missing.png";
    // When the file is missing nothing is resolved, not even the link in front of it.
    EXPECT_EQ(canonical_or_as_passed(missing), missing);
    EXPECT_EQ(canonical_or_as_passed("relative/missing"), fs::path("relative/missing"));
}

TEST_F(PathsFsTest, CreatesFoldersAndNamesWhatBlocksThem) {
    ASSERT_TRUE(create_folder_all(dir_ / "x" / "y" / "z/").ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(create_folder_all(dir_ / "x" / "y").ok());

    fs::create_directory_symlink(dir_ / "x", dir_ / "to-x");
    // A link to a folder is accepted as a parent, and the new folder appears in its target.
    EXPECT_TRUE(create_folder_all(dir_ / "to-x" / "new").ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "new"));

    std::ofstream(dir_ / "file") << "x";
    auto at_file = create_folder_all(dir_ / "file");
    ASSERT_FALSE(at_file.ok());
    // A file at the final name gives "File exists", while a file further up gives "Not a
    // directory", so the message shows where the path is blocked.
    EXPECT_EQ(at_file.error(), "File exists (os error 17)");
    auto below_file = create_folder_all(dir_ / "file" / "sub");
    ASSERT_FALSE(below_file.ok());
    EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quorvex::jobs
