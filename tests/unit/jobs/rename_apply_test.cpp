/*
 * Tests moving and copying single files without overwriting, then the order in which a batch
 * rename acts and undoes itself. The move tests use real files and swap in link or unlink
 * functions that refuse, which forces the copy path and the rollback path. The batch tests run
 * against FakeOps, which keeps file names in memory and logs the calls that change them, so exact
 * sequences can be compared. A failed batch has to end with the original set of names, apart from
 * the tested case where deleting a temporary file fails after the targets are complete.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "jobs/rename_apply.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;

// ---- move_without_overwrite on real files ---------------------------------------------------

class MoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvex-move-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        source = dir / "s.jpg";
        target = dir / "t.jpg";
        // Mode 0604 is unusual on purpose: a copy that merely took default permissions would not
        // match it.
        ASSERT_TRUE(files::write_new(source, content, 0604).ok());
        // Sets access and modification time to a fixed moment in the past, so a copied time can be
        // told from the time of the copying.
        const struct timespec times[2] = {{1577934245, 0}, {1577934245, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        struct stat st;
        ASSERT_EQ(::stat(source.c_str(), &st), 0);
        // The inode number tells a moved file from a copied one: a hard link keeps it and a copy
        // gets a new one.
        source_inode = st.st_ino;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Never fails itself. A file that cannot be read gives a marker text, so a comparison reports
    // the problem.
    std::string read(const fs::path& p) {
        auto r = files::read_all(p);
        return r ? *r : std::string("<missing>");
    }

    fs::path dir, source, target;
    ino_t source_inode = 0;
    // The different last three characters make a copy that lost its tail visible.
    const std::string content = std::string(200000, 'x') + "end";
};

// Stands in for a file system that does not allow hard links, which sends the move to its copy
// path.
int refuse_link(const char*, const char*) {
    errno = EPERM;
    return -1;
}
// Refuses by file name, and only for the source. The target can still be deleted, which the
// rollback depends on.
int refuse_unlink_of_source(const char* path) {
    if (fs::path(path).filename() == "s.jpg") {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}

TEST_F(MoveTest, HardLinkKeepsTheInode) {
    ASSERT_TRUE(move_without_overwrite(source, target).ok());
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, source_inode);
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(MoveTest, TakenTargetIsNeverReplaced) {
    ASSERT_TRUE(files::write_new(target, "old", 0644).ok());
    fs::create_symlink(dir / "nowhere", dir / "dangling.jpg");
    // The dangling link counts as taken although nothing exists behind it.
    for (const fs::path& to : {target, dir / "dangling.jpg"}) {
        auto moved = move_without_overwrite(source, to);
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), "File exists (os error 17)");
    }
    // EEXIST never falls into the copy path.
    const MoveSystemCalls no_link{&refuse_link, &::unlink};
    EXPECT_EQ(read(source), content);
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.jpg"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Repeats the attempt on the copy path, where creating the target must be just as exclusive as
    // linking is.
    auto copied_over = move_without_overwrite(source, target, no_link);
    ASSERT_FALSE(copied_over.ok());
    EXPECT_EQ(copied_over.error(), "File exists (os error 17)");
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(read(source), content);
}

TEST_F(MoveTest, RefusedLinkCopiesBytesTimeAndMode) {
    ::umask(022);
    const MoveSystemCalls no_link{&refuse_link, &::unlink};
    ASSERT_TRUE(move_without_overwrite(source, target, no_link).ok());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(read(target), content);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Confirms that the copy path was really taken; the checks on time and mode would mean little
    // after a hard link.
    EXPECT_NE(st.st_ino, source_inode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(MoveTest, RefusedUnlinkOfTheSourceTakesTheTargetBack) {
    // Runs the rollback once after a link and once after a copy. The second round can work only
    // because the first one removed the target and left the source in place.
    for (const MoveSystemCalls calls : {MoveSystemCalls{system_move_calls().link, &refuse_unlink_of_source},
                                        MoveSystemCalls{&refuse_link, &refuse_unlink_of_source}}) {
        auto moved = move_without_overwrite(source, target, calls);
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), "Permission denied (os error 13)");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(read(source), content);
    }
}

TEST_F(MoveTest, CopyModeCopyAndConversionLeaveNoPartialFile) {
    ASSERT_TRUE(copy_to_new_file(source, target).ok());
    EXPECT_EQ(read(source), content);
    EXPECT_EQ(read(target), content);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
    // The target exists from the first copy, so a second one is refused. With a missing source, no
    // empty target may be left behind.
    EXPECT_FALSE(copy_to_new_file(source, target).ok());
    EXPECT_FALSE(copy_to_new_file(dir / "missing.jpg", dir / "new.jpg").ok());
    EXPECT_FALSE(fs::exists(dir / "new.jpg"));

    BatchRenameRequest rule;
    rule.outputFormat = "image/webp";
    auto converted = convert_file(source, source, dir / "c.webp", rule);
    ASSERT_FALSE(converted.ok());  // not an image
    EXPECT_FALSE(fs::exists(dir / "c.webp"));
}

// The quality is pulled into 1 to 100, so 0 becomes 1 and 255 becomes 100. The format text passes
// through as given, leading space included, and the other settings checked here are fixed so that
// a rename does not resize.
TEST(RenameConversionSettingsTest, FixedValuesAndQualityClamp) {
    BatchRenameRequest rule;
    rule.outputFormat = " image/webp";
    for (const auto& [in, out] : {std::pair<int, int>{0, 1}, {86, 86}, {100, 100}, {255, 100}}) {
        rule.quality = static_cast<std::uint8_t>(in);
        EXPECT_EQ(rename_conversion_settings(rule).quality, out);
    }
    const auto s = rename_conversion_settings(rule);
    EXPECT_EQ(s.mode, "manual");
    EXPECT_EQ(s.format, " image/webp");
    EXPECT_EQ(s.scale, 100);
    EXPECT_TRUE(s.stripMetadata);
    EXPECT_FALSE(s.preventLarger || s.resize || s.onlyWhenNeeded || s.notifyOnComplete || s.showFloatingResult);
    EXPECT_EQ(s.resizeMode, "shrink");
    // The largest 32-bit value, which together with resize being off leaves the image size without
    // a practical limit.
    EXPECT_EQ(s.maxWidth, 4294967295u);
    EXPECT_EQ(s.maxHeight, 4294967295u);
    EXPECT_EQ(s.targetSizeKb, 0u);
    EXPECT_FALSE(s.folderRename.has_value());
    EXPECT_TRUE(s.profiles.empty() && s.inputFolders.empty() && s.outputFolder.empty());
}

// ---- undo orders over an in-memory file layer -----------------------------------------------

// A set of file names with every mutating call logged; call number `fail_at` (counting
// move, copy and remove from 0) fails with "boom", as do conversions into `fail_convert`.
class FakeOps : public RenameFileOps {
public:
    std::set<std::string> files;
    std::vector<std::string> log;
    // Call numbers start at 0, so -1 matches none and nothing fails by number.
    int fail_at = -1;
    std::set<std::string> fail_convert;
    std::set<std::string> fail_remove;
    std::uint64_t clock = 1000;
    std::uint64_t clock_reads = 0;
    // Kept apart from the log and as a set, so the tests do not depend on the order in which
    // conversions run.
    std::set<std::string> converted;

    // The call is logged before it can fail, so a failed attempt also appears in the expected
    // sequences. A taken target is refused, as in the real move.
    Result<void> move(const fs::path& from, const fs::path& to) override {
        std::lock_guard hold(mu_);
        log.push_back("move " + from.string() + " " + to.string());
        if (next_fails()) return err("boom");
        if (!files.count(from)) return err("missing");
        if (files.count(to)) return err("File exists (os error 17)");
        files.erase(from);
        files.insert(to);
        return {};
    }
    Result<void> copy(const fs::path& from, const fs::path& to) override {
        std::lock_guard hold(mu_);
        log.push_back("copy " + from.string() + " " + to.string());
        if (next_fails()) return err("boom");
        if (!files.count(from) || files.count(to)) return err("refused");
        files.insert(to);
        return {};
    }
    Result<void> convert(const fs::path& input, const fs::path& name_source, const fs::path& target,
                         const BatchRenameRequest&) override {
        std::lock_guard hold(mu_);
        converted.insert(input.string() + " as " + name_source.string() + " -> " + target.string());
        if (fail_convert.count(target)) return err("bad image");
        if (!files.count(input) || files.count(target)) return err("refused");
        files.insert(target);
        return {};
    }
    Result<void> remove(const fs::path& path) override {
        std::lock_guard hold(mu_);
        log.push_back("remove " + path.string());
        // next_fails comes first so that the call is counted even when the path is set to fail by
        // name.
        if (next_fails() || fail_remove.count(path)) return err("boom");
        if (!files.erase(path)) return err("missing");
        return {};
    }
    Result<void> sync_folder(const fs::path& folder) override {
        std::lock_guard hold(mu_);
        log.push_back("sync " + folder.string());
        return {};
    }
    bool taken(const fs::path& path) override { return files.count(path) > 0; }
    // Moves on by one with each read, so names built from the time differ and the number of reads
    // can be checked.
    std::uint64_t now_ms() override {
        ++clock_reads;
        return clock++;
    }
    std::uint64_t pid() override { return 42; }

private:
    // Compares the number of this call and then adds one, so fail_at = 2 hits the third counted
    // call. It is called with the lock held.
    bool next_fails() { return calls_++ == fail_at; }
    std::mutex mu_;
    int calls_ = 0;
};

std::string src(int i) { return "/f/s" + std::to_string(i) + ".jpg"; }
std::string dst(int i) { return "/f/t" + std::to_string(i) + ".jpg"; }
// The first temporary name of pair i when the fake clock is read once per pair.
std::string tmp(int i) {
    // The parts are process id, time, pair number and attempt: pair 1 gives
    // ".quorvex-rename-42-1001-1-0.tmp", since the clock starts at 1000 and was read once before.
    return "/f/.quorvex-rename-42-" + std::to_string(1000 + i) + "-" + std::to_string(i) + "-0.tmp";
}

// Also puts the sources into the fake's file set, so it must run before the batch starts. The
// labels S0 and T0 are what error messages show, in place of paths.
std::vector<RenamePair> three_pairs(FakeOps& ops) {
    std::vector<RenamePair> pairs;
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(RenamePair{src(i), dst(i), "S" + std::to_string(i), "T" + std::to_string(i)});
        ops.files.insert(src(i));
    }
    return pairs;
}

BatchRenameRequest mode(bool preserve, const char* format) {
    BatchRenameRequest r;
    r.preserveOriginal = preserve;
    r.outputFormat = format;
    return r;
}

const std::set<std::string> kSources{src(0), src(1), src(2)};

// First each source moves to a temporary name, then each temporary file to its target. With the
// sources all out of the way, a target may have the name of another pair's source. An empty format
// and "keep" both mean no conversion.
TEST(CarryOutRenamesTest, StagedMovesGoThroughTemporaryNames) {
    for (const char* format : {"", "keep"}) {
        FakeOps ops;
        auto done = carry_out_renames(three_pairs(ops), mode(false, format), ops);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(*done, 3u);
        EXPECT_EQ(ops.log, (std::vector<std::string>{
                               "move " + src(0) + " " + tmp(0), "move " + src(1) + " " + tmp(1),
                               "move " + src(2) + " " + tmp(2), "move " + tmp(0) + " " + dst(0),
                               "move " + tmp(1) + " " + dst(1), "move " + tmp(2) + " " + dst(2)}));
        EXPECT_EQ(ops.files, (std::set<std::string>{dst(0), dst(1), dst(2)}));
    }
    FakeOps none;
    EXPECT_EQ(carry_out_renames({}, mode(false, ""), none).value(), 0u);
    EXPECT_TRUE(none.log.empty());
}

TEST(CarryOutRenamesTest, CopyFailureDeletesEarlierCopiesLastFirst) {
    FakeOps ops;
    // The third copy fails. Its target was not made, so just the first two are deleted, newest
    // first.
    ops.fail_at = 2;
    auto done = carry_out_renames(three_pairs(ops), mode(true, "keep"), ops);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法复制到 T2：boom");
    EXPECT_EQ(ops.log, (std::vector<std::string>{"copy " + src(0) + " " + dst(0), "copy " + src(1) + " " + dst(1),
                                                  "copy " + src(2) + " " + dst(2), "remove " + dst(1),
                                                  "remove " + dst(0)}));
    EXPECT_EQ(ops.files, kSources);
}

TEST(CarryOutRenamesTest, PhaseOneFailureMovesStagedFilesBackLastFirst) {
    FakeOps ops;
    // The third move into a temporary name fails, so the two files already staged go back and no
    // target is ever touched.
    ops.fail_at = 2;
    auto done = carry_out_renames(three_pairs(ops), mode(false, ""), ops);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法暂存 S2：boom");
    EXPECT_EQ(ops.log, (std::vector<std::string>{"move " + src(0) + " " + tmp(0), "move " + src(1) + " " + tmp(1),
                                                  "move " + src(2) + " " + tmp(2), "move " + tmp(1) + " " + src(1),
                                                  "move " + tmp(0) + " " + src(0)}));
    EXPECT_EQ(ops.files, kSources);
}

TEST(CarryOutRenamesTest, PhaseTwoFailureUndoesMovesLastFirstThenTemporariesFirstToLast) {
    FakeOps ops;
    // Calls 0 to 2 stage the files, 3 and 4 write the first two targets, and 5 is the move to the
    // third.
    ops.fail_at = 5;
    auto done = carry_out_renames(three_pairs(ops), mode(false, ""), ops);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法写入 T2：boom");
    const std::vector<std::string> after(ops.log.begin() + 6, ops.log.end());
    // The last three moves are tried for each pair without checking which are needed. The first
    // two find no temporary file and fail harmlessly, because those files are already back; only
    // the third restores something.
    EXPECT_EQ(after, (std::vector<std::string>{"move " + dst(1) + " " + src(1), "move " + dst(0) + " " + src(0),
                                               "move " + tmp(0) + " " + src(0), "move " + tmp(1) + " " + src(1),
                                               "move " + tmp(2) + " " + src(2)}));
    EXPECT_EQ(ops.files, kSources);
}

TEST(CarryOutRenamesTest, StagedConversionFailureDeletesTargetsAndReturnsTemporaries) {
    FakeOps ops;
    // Conversion of the middle pair fails after the three files have been staged, which take up
    // the first three log entries.
    ops.fail_convert = {dst(1)};
    auto done = carry_out_renames(three_pairs(ops), mode(false, "image/webp"), ops);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法转换到 T1：bad image");
    // Every job ran (no early stop), each from its temporary file named by its source.
    EXPECT_EQ(ops.converted, (std::set<std::string>{tmp(0) + " as " + src(0) + " -> " + dst(0),
                                                    tmp(1) + " as " + src(1) + " -> " + dst(1),
                                                    tmp(2) + " as " + src(2) + " -> " + dst(2)}));
    const std::vector<std::string> after(ops.log.begin() + 3, ops.log.end());
    // Only targets that were really written are deleted, here 0 and 2, before the originals return
    // from their temporary names.
    EXPECT_EQ(after, (std::vector<std::string>{"remove " + dst(0), "remove " + dst(2), "move " + tmp(2) + " " + src(2),
                                               "move " + tmp(1) + " " + src(1), "move " + tmp(0) + " " + src(0)}));
    EXPECT_EQ(ops.files, kSources);
}

TEST(CarryOutRenamesTest, StagedConversionSyncsBeforeOriginalsGo) {
    FakeOps ops;
    auto done = carry_out_renames(three_pairs(ops), mode(false, "image/webp"), ops);
    ASSERT_TRUE(done.ok()) << done.error();
    const std::vector<std::string> after(ops.log.begin() + 3, ops.log.end());
    // The shared folder is synced once for the three targets, and that has to come before any
    // deletion: until then the temporary files are the only originals certain to survive a crash.
    EXPECT_EQ(after, (std::vector<std::string>{"sync /f", "remove " + tmp(0), "remove " + tmp(1), "remove " + tmp(2)}));
    EXPECT_EQ(ops.files, (std::set<std::string>{dst(0), dst(1), dst(2)}));

    // A temporary file that cannot be deleted ends the call; the rest stay as they are.
    FakeOps stuck;
    stuck.fail_remove = {tmp(1)};
    done = carry_out_renames(three_pairs(stuck), mode(false, "image/webp"), stuck);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法完成 S1：boom");
    // tmp(0) is already gone at this point, so there is no going back. The finished targets stay,
    // and the two remaining originals keep their temporary names.
    EXPECT_EQ(stuck.files, (std::set<std::string>{dst(0), dst(1), dst(2), tmp(1), tmp(2)}));
}

TEST(CarryOutRenamesTest, DirectConversionFailureDeletesOnlyItsTargets) {
    FakeOps ops;
    ops.fail_convert = {dst(0), dst(2)};
    auto done = carry_out_renames(three_pairs(ops), mode(true, "image/webp"), ops);
    ASSERT_FALSE(done.ok());
    // Two conversions fail, and the message names the lower pair, so the report does not depend on
    // which one finished first.
    EXPECT_EQ(done.error(), "无法转换到 T0：bad image");  // the first in pair order
    EXPECT_EQ(ops.log, (std::vector<std::string>{"remove " + dst(1)}));
    EXPECT_EQ(ops.files, kSources);
    // Without staging, the source is both the file that is read and the one that supplies the
    // name.
    EXPECT_EQ(ops.converted.count(src(1) + " as " + src(1) + " -> " + dst(1)), 1u);
}

TEST(TemporaryRenamePathTest, AttemptsReadTheClockEachTimeThenFallBack) {
    FakeOps ops;
    // Attempts 0 and 1 are taken at times 1000 and 1001, so the third try gives time 1002 and
    // attempt 2. The next call carries on at 1003, and a bare file name gets "./" as its folder.
    ops.files = {"/f/.quorvex-rename-42-1000-7-0.tmp", "/f/.quorvex-rename-42-1001-7-1.tmp"};
    EXPECT_EQ(temporary_rename_path("/f/s.jpg", 7, ops), "/f/.quorvex-rename-42-1002-7-2.tmp");
    EXPECT_EQ(temporary_rename_path("s.jpg", 0, ops), "./.quorvex-rename-42-1003-0-0.tmp");

    // Every attempt taken: the name without time and attempt.
    struct AllTaken : FakeOps {
        // Claims any name with this prefix, the fallback included, so the fallback is returned
        // even though it too would count as taken.
        bool taken(const fs::path& p) override { return p.filename().string().rfind(".quorvex-rename-42-", 0) == 0; }
    } full;
    EXPECT_EQ(temporary_rename_path("/f/s.jpg", 3, full), "/f/.quorvex-rename-42-3.tmp");
    // Attempts end after 10000, with one clock read each; the fallback name needs no further read.
    EXPECT_EQ(full.clock_reads, 10000u);
}

}  // namespace
}  // namespace quorvex::jobs
