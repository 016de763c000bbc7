#include "jobs/cleanup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "common/text.h"
#include "engine/image_fixtures.h"
#include "jobs/naming.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the entry's own modification time (a link's, not its target's) `age` ago.
void age(const fs::path& p, std::chrono::seconds ago) {
    const auto when = Clock::now() - ago;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(CleanupCutoff, SaturatesInsteadOfWrapping) {
    const Clock::time_point now = Clock::now();
    struct Case {
        std::uint64_t seconds;
        Clock::time_point want;
    } cases[] = {
        {0, now - std::chrono::seconds(60)},
        {59, now - std::chrono::seconds(60)},
        {60, now - std::chrono::seconds(60)},
        {61, now - std::chrono::seconds(61)},
        {std::numeric_limits<std::uint64_t>::max(), Clock::time_point{}},
        {(std::uint64_t{1} << 63) - 1, Clock::time_point{}},
        {std::uint64_t{1} << 63, Clock::time_point{}},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanup_cutoff(now, c.seconds), c.want) << c.seconds;
    // Far, but still representable: before the epoch, so no file is old enough.
    const auto old = cleanup_cutoff(now, 100ull * 365 * 24 * 3600);
    EXPECT_LT(old, Clock::time_point{});
}

TEST(CleanupSuffix, LengthInCodePointsAfterTrimming) {
    struct Case {
        const char* suffix;
        std::size_t points;
    } cases[] = {{"ab", 2}, {" ab ", 2}, {"压", 1}, {"压缩图", 3}, {"\u3000-quorvex\u00a0", 8}};
    for (const auto& c : cases) EXPECT_EQ(code_point_count(trim_white_space(c.suffix)), c.points) << c.suffix;
}

class CleanupFs : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fs::canonical(tmp_.dir()); }
    testing::TempDir tmp_;
    fs::path dir_;
};

TEST_F(CleanupFs, RewriteKeepsLinesAppendedSinceTheFirstRead) {
    const fs::path list = dir_ / std::string(kGeneratedListName);
    for (const char* f : {"kept.png", "late.png"}) write_file(dir_ / f, "x");
    const std::string kept = (dir_ / "kept.png").native(), late = (dir_ / "late.png").native();
    const std::string gone = (dir_ / "gone.png").native(), deleted = (dir_ / "deleted.png").native();
    // What the pass read first, and what it still holds after its deletions.
    const std::set<std::string> first{kept, deleted};
    // Meanwhile another job appended two lines; one names a file that is there.
    write_file(list, kept + "\n" + deleted + "\n" + late + "\n" + gone + "\n");
    ASSERT_TRUE(rewrite_generated_list(list, {kept}, first).ok());
    EXPECT_EQ(read_list_entries(list), (std::set<std::string>{kept, late}));
    EXPECT_EQ(read_file(list).back(), '\n');

    // Nothing to keep: an existing list becomes empty, a missing one is not made.
    ASSERT_TRUE(rewrite_generated_list(list, {}, read_list_entries(list)).ok());
    EXPECT_EQ(read_file(list), "");
    fs::create_directories(dir_ / "none");
    ASSERT_TRUE(rewrite_generated_list(dir_ / "none" / std::string(kGeneratedListName), {}, {}).ok());
    EXPECT_FALSE(fs::exists(dir_ / "none" / std::string(kGeneratedListName)));

    // A link at the list's name is neither read nor replaced.
    fs::create_directories(dir_ / "linked");
    write_file(dir_ / "elsewhere.txt", kept + "\n");
    fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "linked" / std::string(kGeneratedListName));
    EXPECT_TRUE(read_list_entries(dir_ / "linked" / std::string(kGeneratedListName)).empty());
    ASSERT_TRUE(rewrite_generated_list(dir_ / "linked" / std::string(kGeneratedListName), {kept}, {}).ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "linked" / std::string(kGeneratedListName)));
    EXPECT_EQ(read_file(dir_ / "elsewhere.txt"), kept + "\n");
}

TEST_F(CleanupFs, ALinkIsJudgedByItsOwnNameAndTimeAndKeyedByItsTarget) {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "out");
    const fs::path target = dir_ / "src/photo.png";
    write_file(target, "x");
    age(target, std::chrono::seconds(600));
    // Old link, name without the suffix, target listed: removed, the target stays.
    fs::create_symlink(target, dir_ / "out/listed-link.png");
    age(dir_ / "out/listed-link.png", std::chrono::seconds(600));
    // Fresh link to the old target, carrying the suffix: too young by its own time.
    fs::create_symlink(target, dir_ / "out/fresh-quorvex.png");
    // Old link with the suffix to a folder: never entered, never removed.
    fs::create_directories(dir_ / "src/deep");
    write_file(dir_ / "src/deep/inner-quorvex.png", "x");
    age(dir_ / "src/deep/inner-quorvex.png", std::chrono::seconds(600));
    fs::create_directory_symlink(dir_ / "src/deep", dir_ / "out/folder-quorvex.png");
    age(dir_ / "out/folder-quorvex.png", std::chrono::seconds(600));
    write_file(dir_ / "out" / std::string(kGeneratedListName), target.native() + "\n");

    CleanupTally tally;
    ASSERT_TRUE(cleanup_folder_pass(dir_ / "out", "-quorvex", cleanup_cutoff(Clock::now(), 0), tally).ok());
    EXPECT_EQ(tally.deleted, 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "out/listed-link.png")));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(dir_ / "out/fresh-quorvex.png"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "out/folder-quorvex.png"));
    EXPECT_TRUE(fs::exists(dir_ / "src/deep/inner-quorvex.png"));
    // The removed link's key was the target's line, which goes with it.
    EXPECT_TRUE(read_list_entries(dir_ / "out" / std::string(kGeneratedListName)).empty());
}

// A folder named with bytes that are not UTF-8: its list lines are lossy text, which never
// stat as a path, yet they name the folder's files.
TEST_F(CleanupFs, ListOfAFolderNamedInNonUtf8IsKeptAndStillDeletes) {
    const fs::path folder = dir_ / "n\xff";
    fs::create_directories(folder);
    const fs::path list = folder / std::string(kGeneratedListName);
    write_file(folder / "a_small.webp", "x");
    write_file(folder / "stale.webp", "x");
    const std::string lossy = text::from_bytes_lossy(folder.native());
    const std::string line = lossy + "/a_small.webp";
    write_file(list, line + "\n" + lossy + "/gone.webp\n" + lossy + "/stale.webp\n");
    fs::remove(folder / "stale.webp");

    CleanupTally tally;
    ASSERT_TRUE(cleanup_folder_pass(dir_, "-quorvex", cleanup_cutoff(Clock::now(), 0), tally).ok());
    EXPECT_EQ(tally.deleted, 0u);
    EXPECT_EQ(read_file(list), line + "\n");

    // Another writer's lossy line for a file that is there survives the merge.
    write_file(folder / "late.webp", "x");
    write_file(list, line + "\n" + lossy + "/late.webp\n");
    ASSERT_TRUE(rewrite_generated_list(list, {line}, {line, lossy + "/gone.webp"}).ok());
    EXPECT_EQ(read_list_entries(list), (std::set<std::string>{line, lossy + "/late.webp"}));

    // Once old, the listed file goes through its real name.
    age(folder / "a_small.webp", std::chrono::seconds(120));
    ASSERT_TRUE(cleanup_folder_pass(dir_, "-quorvex", cleanup_cutoff(Clock::now(), 60), tally).ok());
    EXPECT_EQ(tally.deleted, 1u);
    EXPECT_FALSE(fs::exists(folder / "a_small.webp"));
    EXPECT_EQ(read_list_entries(list), (std::set<std::string>{lossy + "/late.webp"}));
}

TEST_F(CleanupFs, AListWhoseEntriesStandIsNotWrittenAgain) {
    const fs::path list = dir_ / std::string(kGeneratedListName);
    for (const char* f : {"b.png", "a.png"}) write_file(dir_ / f, "x");
    // Not in the order a rewrite would give, and with an ending the rewrite would change.
    const std::string text = (dir_ / "b.png").native() + "\r\n" + (dir_ / "a.png").native() + "\n";
    write_file(list, text);
    struct stat before;
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    CleanupTally tally;
    ASSERT_TRUE(cleanup_folder_pass(dir_, "-quorvex", cleanup_cutoff(Clock::now(), 0), tally).ok());
    struct stat after;
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(list), text);
}

TEST_F(CleanupFs, LeftoverTempFilesGoOnceOld) {
    struct Case {
        std::string name;
        bool old;
        bool removed;
    } cases[] = {
        {".a.png.quorvex-tmp-41-0", true, true},
        {"." + std::string(kGeneratedListName) + ".quorvex-tmp-7-12", true, true},
        {".a.png.quorvex-tmp-41-1", false, false},  // still being written, maybe
        {".a.png.tmp-41-1-99", true, false},         // not a name we give
        {"a.png.quorvex-tmp-41-2", true, false},
    };
    for (const auto& c : cases) {
        write_file(dir_ / c.name, "partial");
        if (c.old) age(dir_ / c.name, std::chrono::seconds(600));
    }
    // A link of that name is not ours to judge, nor is the file it points at.
    write_file(dir_ / "target.bin", "x");
    fs::create_symlink(dir_ / "target.bin", dir_ / ".b.png.quorvex-tmp-41-3");
    age(dir_ / ".b.png.quorvex-tmp-41-3", std::chrono::seconds(600));

    CleanupTally tally;
    ASSERT_TRUE(cleanup_folder_pass(dir_, "-quorvex", cleanup_cutoff(Clock::now(), 0), tally).ok());
    EXPECT_EQ(tally.deleted, 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir_ / ".b.png.quorvex-tmp-41-3"));
    EXPECT_TRUE(fs::exists(dir_ / "target.bin"));
}

}  // namespace
}  // namespace quorvex::jobs
