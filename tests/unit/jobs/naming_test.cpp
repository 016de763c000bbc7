/*
 * Checks how output files get their names, how those names are claimed on disk, and how finished
 * outputs are recorded in a per-folder list. The text tests run tables of inputs through
 * sanitizing, template rendering and numbering. The file tests share a fixture that gives each one
 * a fresh temporary folder, then set up collisions, links, limits and cancellation there. Many of
 * them count folder entries after a failure, because a refused or broken write must leave nothing
 * behind. The later tests cover the list's trust rules, caching and locking, and the recursive
 * image scan with its sort order.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "engine/image_fixtures.h"
#include "jobs/naming.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;

// tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the value renders as
// 2026-03-07 and 09-05-03. The one-digit fields make missing zero padding show up.
std::tm fixed_time() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// One reserved or control character becomes one "-". U+0085 and U+009F take two bytes in UTF-8 yet
// still give a single dash, while U+00A0, just past that control range, is kept. Leading or
// trailing dots and spaces and bytes that are not valid UTF-8 pass through unchanged.
TEST(SanitizeTest, ReplacesReservedAndControlCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a-b-c-d-e-f-g-h-i-j"},
        {"tab\there", "tab-here"},
        {std::string("nul\0x", 5), "nul-x"},
        {"del\x7f", "del-"},
        {"nel\xc2\x85x", "nel-x"},
        {"c1\xc2\x9f", "c1-"},
        {"nbsp\xc2\xa0kept", "nbsp\xc2\xa0kept"},
        {"...", "..."},
        {"", ""},
        {" .lead and trail. ", " .lead and trail. "},
        {"照片 1.png", "照片 1.png"},
        {"bad\xff\xfe.png", "bad\xff\xfe.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
        // Cleaning must be stable: a name that was already sanitized comes out the same when it
        // passes through again.
        EXPECT_EQ(sanitize_file_name(sanitize_file_name(c.in)), c.out) << c.in;
    }
}

// U+3000 and U+00A0 count as white space at the ends, but the U+00A0 between "q" and "x" stays. A
// stray 0xFF byte is not white space, so trimming stops at it.
TEST(SanitizeTest, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("\xe3\x80\x80 \t-q\xc2\xa0x\xc2\xa0\n"), "-q\xc2\xa0x");
    EXPECT_EQ(trim_white_space(" \xe3\x80\x80 "), "");
    EXPECT_EQ(trim_white_space("\xff "), "\xff");
}

// A template that is blank after trimming acts as name plus suffix. Placeholders are replaced in
// turn over the growing text, so a name of "x{date}" has its own {date} expanded too, while the
// unknown {other} stays. The extension is appended unless the template used {ext}, hence
// "cat-quorvex.jpg.webp" but "x-gif". Separators such as "/" and ":" become "-" in the result.
TEST(RenderTest, ExpandsTemplates) {
    const struct {
        const char* tmpl;
        const char* name;
        const char* ext;
        const char* out;
    } cases[] = {
        {"   ", "cat", "webp", "cat-quorvex.webp"},
        {"", "cat", "webp", "cat-quorvex.webp"},
        {"\xe3\x80\x80{name}\xc2\xa0", "cat", "webp", "cat.webp"},
        {"{name}_{width}x{height}.{ext}", "a", "png", "a_800x600.png"},
        {"{name}{suffix}.jpg", "cat", "webp", "cat-quorvex.jpg.webp"},
        {"{date}/{name}", "cat", "webp", "2026-03-07-cat.webp"},
        {"{name}", "x{date}", "webp", "x2026-03-07.webp"},
        {"{name}", "{suffix}", "webp", "-quorvex.webp"},
        {"{time}_{datetime}", "x", "png", "09-05-03_2026-03-07_09-05-03.png"},
        {"{name}-{size}-{other}", "x", "png", "x-123456789-{other}.png"},
        {"{name}", "x", "", "x."},
        {"{name}:{ext}", "x", "gif", "x-gif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_output_name(c.tmpl, c.name, "-quorvex", c.ext, 123456789, 800, 600, fixed_time()), c.out)
            << c.tmpl;
}

// With the time argument left out the date is today's, so only the shape can be checked: ten
// characters of date plus ".png" make 14, with the first dash at index 4.
TEST(RenderTest, ReadsTheClockWhenNoTimeIsGiven) {
    const std::string out = render_output_name("{date}", "", "", "png", 0, 0, 0);
    ASSERT_EQ(out.size(), 14u) << out;
    EXPECT_EQ(out.substr(4, 1), "-");
    EXPECT_EQ(out.substr(10), ".png");
}

// The number goes before the last dot, except that a leading dot does not start an extension:
// ".env" becomes ".env-2". An empty extension loses its dot, so "name." gives "name-2" and "..."
// gives "..-2". The names "", "." and ".." have no usable stem and fall back to "quorvex".
TEST(CandidateTest, SplitsNamesForNumbering) {
    const struct {
        const char* name;
        const char* second;
    } cases[] = {
        {"archive.tar.gz", "archive.tar-2.gz"},
        {".env", ".env-2"},
        {"name.", "name-2"},
        {"", "quorvex-2"},
        {".", "quorvex-2"},
        {"..", "quorvex-2"},
        {"...", "..-2"},
        {"photo", "photo-2"},
        {"photo.webp", "photo-2.webp"},
    };
    for (const auto& c : cases) {
        const NameParts parts = split_output_name(c.name);
        // Candidate 1 is the given name untouched, even when it is empty or "..". The fallback
        // stem appears from candidate 2 on.
        EXPECT_EQ(output_candidate(c.name, parts, 1), c.name);
        EXPECT_EQ(output_candidate(c.name, parts, 2), c.second) << c.name;
    }
    EXPECT_EQ(output_candidate("p.webp", split_output_name("p.webp"), 9999), "p-9999.webp");
}

class NamingFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated letters over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/quorvex-naming-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the one-byte file is complete
    // before the next line of a test looks at it.
    void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    // Gives the raw bytes of the folder's list, so tests can compare line endings exactly. A
    // missing list reads as an empty string.
    std::string list_of(const fs::path& folder) {
        std::ifstream in(folder / kGeneratedListName, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts direct children only, hidden files and the generated list included, which is what
    // makes it a test for leftovers.
    std::size_t entries(const fs::path& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    fs::path dir_;
};

TEST_F(NamingFsTest, UniquePathTakesTheFirstFreeCandidate) {
    auto fresh = unique_output_path(dir_ / "new" / "deep", "photo.webp");
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(*fresh, dir_ / "new" / "deep" / "photo.webp");
    EXPECT_TRUE(fs::is_directory(dir_ / "new" / "deep"));
    // The call creates the missing folders but not the file. The returned path is a suggestion and
    // reserves nothing.
    EXPECT_EQ(entries(dir_ / "new" / "deep"), 0u);

    touch(dir_ / "photo.webp");
    touch(dir_ / "photo-2.webp");
    EXPECT_EQ(*unique_output_path(dir_, "photo.webp"), dir_ / "photo-3.webp");
    // Candidate 1 of an empty name is the folder itself, which exists, so the search moves on to
    // the fallback stem with number 2.
    EXPECT_EQ(*unique_output_path(dir_, ""), dir_ / "quorvex-2");
    // The slash is replaced before the name is joined to the folder, so a name cannot point into a
    // subfolder.
    EXPECT_EQ(*unique_output_path(dir_, "a/b:c.png"), dir_ / "a-b-c.png");

    // A dangling link is an entry: never chosen, never followed.
    fs::create_symlink(dir_ / "nowhere" / "t.png", dir_ / "t.png");
    EXPECT_EQ(*unique_output_path(dir_, "t.png"), dir_ / "t-2.png");

    touch(dir_ / "blocker");
    // A regular file stands where a parent folder is needed. The system's reason for the failed
    // folder creation comes back without any prefix.
    auto blocked = unique_output_path(dir_ / "blocker" / "sub", "x.png");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

// Here the file is really created, so the name is claimed at the same moment it is found free. A
// dangling link at the first candidate counts as taken, and nothing may appear at the place it
// points to.
TEST_F(NamingFsTest, CreateUniqueOutputIsExclusiveAndStaysOutOfLinks) {
    fs::create_symlink(dir_ / "nowhere" / "t.webp", dir_ / "x.webp");
    auto created = create_unique_output(dir_, "x.webp");
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created->path, dir_ / "x-2.webp");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    struct stat st;
    ASSERT_EQ(::fstat(created->fd.get(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 for a moment and put straight
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file gets ordinary permissions: with a mask of 022 the expected mode is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    auto second = create_unique_output(dir_, "x.webp");
    ASSERT_TRUE(second.ok());
    // The first call left x-2.webp on disk, so the same request now moves on to number 3.
    EXPECT_EQ(second->path, dir_ / "x-3.webp");
}

TEST_F(NamingFsTest, AllCandidatesTakenCreatesNothing) {
    const fs::path f = dir_ / "f";
    fs::create_directory(f);
    touch(f / "x.webp");
    // The plain name is candidate 1, so numbering starts at 2 and runs up to and including the
    // limit. One file fewer would leave a free name and the calls would succeed.
    for (int i = 2; i <= kMaxOutputCandidates; ++i) touch(f / ("x-" + std::to_string(i) + ".webp"));
    const std::size_t before = entries(f);
    auto path = unique_output_path(f, "x.webp");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), kNoFreeNameText);
    auto created = write_unique_output(f, "x.webp", "bytes");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), kNoFreeNameText);
    // An equal count shows that neither the lookup nor the attempted write left anything in the
    // folder.
    EXPECT_EQ(entries(f), before);
}

// Uses the process's file size limit to make a write fail part way. The file has already been
// created by then, so the failure path has to delete it.
TEST_F(NamingFsTest, FailedWriteLeavesNoPartialFile) {
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write returns EFBIG instead and the error can be examined.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process can raise it again afterwards without special
    // rights. It is restored before the assertions, because a failed ASSERT leaves the function at
    // once.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto written = write_unique_output(dir_, "big.webp", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(entries(dir_), 0u);

    // The same name works again without a number, which also shows that the failed attempt freed
    // it.
    auto ok = write_unique_output(dir_, "big.webp", "abc");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*files::read_all(*ok), "abc");
}

// The flag is raised before the call, so the megabyte of data must end in the cancelled text and
// an empty folder. A flag that was never raised must not disturb a normal write.
TEST_F(NamingFsTest, ACalledOffWriteLeavesNoFile) {
    cancel::Flag flag;
    flag.raise();
    auto written = write_unique_output(dir_, "photo.jpg", std::string(1 << 20, 'x'), &flag);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), cancel::kCancelledText);
    EXPECT_EQ(entries(dir_), 0u);

    cancel::Flag quiet;
    auto kept = write_unique_output(dir_, "photo.jpg", "abc", &quiet);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*files::read_all(*kept), "abc");
}

TEST_F(NamingFsTest, AnUnnamedOutputShowsOnlyOnceNamedAndThenUnderAFreeName) {
    touch(dir_ / "photo.jpg");
    {
        // The result owns the descriptor, so leaving this block closes it. A file without a name
        // disappears with its last descriptor, and no cleanup code is needed.
        auto dropped = create_unnamed_output(dir_);
        ASSERT_TRUE(dropped.ok()) << dropped.error();
        ASSERT_TRUE(files::write_all(dropped->get(), "half").ok());
    }
    EXPECT_EQ(entries(dir_), 1u);  // closed without a name: gone

    auto made = create_unnamed_output(dir_);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(files::write_all(made->get(), "abc").ok());
    // The content is written but the count still shows just photo.jpg: nobody listing the folder
    // can see a half-finished output.
    EXPECT_EQ(entries(dir_), 1u);
    // Naming comes last, once the bytes are in place. photo.jpg is taken, so the link goes to
    // number 2 and the existing file keeps its "x".
    auto named = link_unique_output(dir_, "photo.jpg", made->get());
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_EQ(*named, dir_ / "photo-2.jpg");
    EXPECT_EQ(*files::read_all(*named), "abc");
    struct stat st;
    ASSERT_EQ(::stat(named->c_str(), &st), 0);
    // A file that started without a name must end with the same permissions as one created
    // normally under the current umask.
    EXPECT_EQ(st.st_mode & 0777, files::mode_after_umask(0666));
    EXPECT_EQ(*files::read_all(dir_ / "photo.jpg"), "x");

    cancel::Flag flag;
    flag.raise();
    auto later = create_unnamed_output(dir_);
    ASSERT_TRUE(later.ok());
    // Cancelling still works after the content is finished: no name is given, and the folder keeps
    // the two files it had.
    auto called_off = link_unique_output(dir_, "photo.jpg", later->get(), &flag);
    ASSERT_FALSE(called_off.ok());
    EXPECT_EQ(called_off.error(), cancel::kCancelledText);
    EXPECT_EQ(entries(dir_), 2u);

    EXPECT_FALSE(create_unnamed_output(dir_ / "missing").ok());
}

// Linking works within one file system only; across two the name gets a copy.
TEST_F(NamingFsTest, AnUnnamedOutputOnAnotherFileSystemIsNamedByACopy) {
    // Different device numbers mean two file systems, where a hard link is impossible. If both
    // folders share one device the copy path cannot be reached, so the test is skipped.
    struct stat here, shm;
    if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    auto made = create_unnamed_output("/dev/shm");
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(files::write_all(made->get(), "copied").ok());
    touch(dir_ / "a.jpg");
    // The copy follows the same numbering as a link does: a.jpg is taken, so the content lands in
    // a-2.jpg.
    auto named = link_unique_output(dir_, "a.jpg", made->get());
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_EQ(*named, dir_ / "a-2.jpg");
    EXPECT_EQ(*files::read_all(*named), "copied");
}

TEST(ListTest, ReadsLinesTolerantly) {
    // A line ends at "\n" and loses at most one "\r" before it, so "\r\r\n" leaves one behind.
    // Empty lines and leading spaces are kept, and a last line without a line end still counts.
    const std::vector<std::string_view> lines = list_lines("/a/x.png\r\n/a/y.png\n\n /a/z.png\r\r\n/a/w.png");
    const std::vector<std::string_view> want = {"/a/x.png", "/a/y.png", "", " /a/z.png\r", "/a/w.png"};
    EXPECT_EQ(lines, want);

    // Lines are matched as paths and not as plain text: "/a//b/./y.png/" names "/a/b/y.png". Case
    // still matters.
    const std::string list = "/a/x.png\r\n/a/\xff.png\n/a//b/./y.png/\n /a/s.png\n";
    EXPECT_TRUE(list_text_names(list, "/a/x.png"));
    EXPECT_TRUE(list_text_names(list, "/a/b/y.png"));
    EXPECT_TRUE(list_text_names(list, "/a/\xef\xbf\xbd.png"));  // the bad line, read lossy
    EXPECT_FALSE(list_text_names(list, "/a/s.png"));              // leading space kept
    EXPECT_FALSE(list_text_names(list, "/a/X.png"));
    EXPECT_FALSE(list_text_names(list, "/a/y.png"));
    EXPECT_FALSE(list_text_names("", "/a/x.png"));
}

TEST_F(NamingFsTest, RecordsEachPathOnce) {
    touch(dir_ / "a.webp");
    // The temporary folder may itself be reached through a link, so expected lines are built from
    // the canonical path and not from dir_.
    const std::string canonical = fs::canonical(dir_ / "a.webp").string();
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "a.webp").ok());
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "." / "a.webp").ok());
    ASSERT_TRUE(record_generated_file(dir_ / ".", dir_ / "a.webp").ok());
    // Three spellings of folder and file lead to one canonical path, so the second and third calls
    // find the line and add nothing.
    EXPECT_EQ(list_of(dir_), canonical + "\n");
    EXPECT_TRUE(is_generated_output(dir_ / "a.webp"));

    // Reached through a linked folder, both sides are canonical.
    fs::create_directory_symlink(dir_, dir_.string() + "-link");
    const fs::path via_link = fs::path(dir_.string() + "-link") / "a.webp";
    EXPECT_TRUE(is_generated_output(via_link));
    ASSERT_TRUE(record_generated_file(via_link.parent_path(), via_link).ok());
    EXPECT_EQ(list_of(dir_), canonical + "\n");
    // The link stands beside dir_ and not inside it, so TearDown would miss it. Removing it leaves
    // the folder it points to alone.
    fs::remove(dir_.string() + "-link");

    touch(dir_ / "b.webp");
    EXPECT_FALSE(is_generated_output(dir_ / "b.webp"));
    // The root has no file name and no folder above it that could hold a list entry for it; the
    // answer must be a plain false.
    EXPECT_FALSE(is_generated_output("/"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "b.webp").ok());
    EXPECT_EQ(list_of(dir_), canonical + "\n" + fs::canonical(dir_ / "b.webp").string() + "\n");

    // A path that cannot be resolved is recorded as passed; a folder is created first.
    ASSERT_TRUE(record_generated_file(dir_ / "new", dir_ / "new" / "gone.webp").ok());
    EXPECT_EQ(list_of(dir_ / "new"), (dir_ / "new" / "gone.webp").string() + "\n");
}

TEST_F(NamingFsTest, RecordingKeepsOtherLinesAndAppendsAfterBadOnes) {
    touch(dir_ / "c.webp");
    const std::string canonical = fs::canonical(dir_ / "c.webp").string();
    // Starts with a line that is not valid UTF-8 and uses Windows line ends, as if another program
    // had edited the list.
    const std::string old = "/elsewhere/\xff\xfe.png\r\n" + canonical + "\r\n";
    std::ofstream(dir_ / kGeneratedListName, std::ios::binary) << old;
    EXPECT_TRUE(is_generated_output(dir_ / "c.webp"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "c.webp").ok());
    // The file is already named despite its "\r\n", so the list must stay the same byte for byte,
    // with no rewriting of odd lines.
    EXPECT_EQ(list_of(dir_), old);

    touch(dir_ / "d.webp");
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "d.webp").ok());
    EXPECT_EQ(list_of(dir_), old + fs::canonical(dir_ / "d.webp").string() + "\n");
}

// A list is relied on only when it is this user's own regular file that nobody else may
// write: anything else names nothing, and no record is added to it.
TEST_F(NamingFsTest, AListThatCannotBeReliedOnNamesNothingAndTakesNoRecord) {
    touch(dir_ / "g.webp");
    const std::string g = fs::canonical(dir_ / "g.webp").string();
    const fs::path list = dir_ / kGeneratedListName;
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;
    } cases[] = {{"writable by others", 0666, false}, {"writable by its group", 0664, false},
                 {"another user's", 0644, true}};
    for (const Case& c : cases) {
        if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
        std::ofstream(list, std::ios::binary | std::ios::trunc) << g << "\n";
        // The mode is set after the file exists, because the mode given at creation is cut down by
        // the umask.
        ASSERT_EQ(::chmod(list.c_str(), c.mode), 0);
        if (c.other_owner) {
            // The mode in this case is 0644, which would be acceptable from the right owner, so
            // the refusal can come only from the ownership.
            ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
        }
        EXPECT_FALSE(is_generated_output(dir_ / "g.webp")) << c.name;
        auto recorded = record_generated_file(dir_, dir_ / "h.webp");
        ASSERT_FALSE(recorded.ok()) << c.name;
        EXPECT_EQ(recorded.error(), std::string(kRecordFailedPrefix) + std::string(kListNotTrustedText)) << c.name;
        // A refused record must leave the list's bytes alone as well as report the error.
        EXPECT_EQ(list_of(dir_), g + "\n") << c.name;
        fs::remove(list);
    }
    // A link at the list's name is not followed, for reading nor for writing.
    std::ofstream(dir_ / "elsewhere.txt", std::ios::binary) << g << "\n";
    fs::create_symlink(dir_ / "elsewhere.txt", list);
    EXPECT_FALSE(is_generated_output(dir_ / "g.webp"));
    EXPECT_FALSE(record_generated_file(dir_, dir_ / "h.webp").ok());
    fs::remove(list);

    // One too large to read names nothing, yet still takes records.
    {
        std::ofstream out(list, std::ios::binary);
        // The first line does name g.webp, but the padding alone equals the size limit, so line
        // and padding together go over it and the lookup has to say no.
        out << g << "\n" << std::string(kMaxGeneratedListBytes, '#');
    }
    EXPECT_FALSE(is_generated_output(dir_ / "g.webp"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "g.webp").ok());
    fs::remove(list);

    // A list made under a permissive mask (a team folder's 002 or none) is still nobody
    // else's to write.
    const mode_t old = ::umask(0);
    // With the umask at 0, a plain creation mode of 0666 would leave the list writable by others
    // and so unusable at the next lookup. The mask is restored before the assertions can leave the
    // test.
    auto made = record_generated_file(dir_, dir_ / "g.webp");
    ::umask(old);
    ASSERT_TRUE(made.ok()) << made.error();
    struct stat st;
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(is_generated_output(dir_ / "g.webp"));
}

TEST_F(NamingFsTest, ListChangesByOthersAreSeen) {
    // Lookups are cached per list; a change made by another writer must still be seen.
    touch(dir_ / "e.webp");
    touch(dir_ / "f.webp");
    const std::string e = fs::canonical(dir_ / "e.webp").string();
    const std::string f = fs::canonical(dir_ / "f.webp").string();
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "e.webp").ok());
    EXPECT_TRUE(is_generated_output(dir_ / "e.webp"));
    // These two lookups fill the cache, one with a hit and one with a miss, so that the steps
    // below would catch a stale answer.
    EXPECT_FALSE(is_generated_output(dir_ / "f.webp"));

    std::ofstream(dir_ / kGeneratedListName, std::ios::binary | std::ios::app) << f << "\n";  // another process
    EXPECT_TRUE(is_generated_output(dir_ / "f.webp"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "f.webp").ok());
    EXPECT_EQ(list_of(dir_), e + "\n" + f + "\n");

    // Replaced by a list of the same size: e's line became f's (both names equally long).
    std::ofstream(dir_ / "new-list", std::ios::binary) << f << "\n" << f << "\n";
    // The new file has the same length as the old one, so a cache that compared sizes alone would
    // go on answering from the replaced content.
    fs::rename(dir_ / "new-list", dir_ / kGeneratedListName);
    EXPECT_FALSE(is_generated_output(dir_ / "e.webp"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "e.webp").ok());
    // The duplicate f lines are kept as found, and e is appended because the current list no
    // longer names it.
    EXPECT_EQ(list_of(dir_), f + "\n" + f + "\n" + e + "\n");

    fs::remove(dir_ / kGeneratedListName);
    // A deleted list must also drop what was remembered about it. The next record then starts a
    // new list with a single line.
    EXPECT_FALSE(is_generated_output(dir_ / "e.webp"));
    ASSERT_TRUE(record_generated_file(dir_, dir_ / "e.webp").ok());
    EXPECT_EQ(list_of(dir_), e + "\n");
}

TEST_F(NamingFsTest, RecordingFailuresNameTheStep) {
    // A folder occupies the list's name, so opening it for writing fails. The prefix tells the
    // user that recording failed, not the conversion itself.
    fs::create_directories(dir_ / "r" / kGeneratedListName);
    auto dir_list = record_generated_file(dir_ / "r", dir_ / "r" / "x.webp");
    ASSERT_FALSE(dir_list.ok());
    EXPECT_EQ(dir_list.error(), "无法记录 Quorvex 输出文件：Is a directory (os error 21)");

    // A planted link is not written through.
    fs::create_directory(dir_ / "l");
    fs::create_symlink(dir_ / "outside.txt", dir_ / "l" / kGeneratedListName);
    auto linked = record_generated_file(dir_ / "l", dir_ / "l" / "x.webp");
    ASSERT_FALSE(linked.ok());
    // The link is refused when the list is opened, and outside.txt must not come into being
    // through it.
    EXPECT_EQ(linked.error(), "无法记录 Quorvex 输出文件：Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));

    touch(dir_ / "file");
    auto no_folder = record_generated_file(dir_ / "file" / "sub", dir_ / "x.webp");
    ASSERT_FALSE(no_folder.ok());
    // This failure comes earlier, while the folder is being created, so the message carries no
    // recording prefix.
    EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");
}

// Eight threads record 40 files each, twice, in one folder, so 320 lines must remain. Searching
// the list and appending to it have to act as one step, or two writers could miss each other's
// lines or mix them.
TEST_F(NamingFsTest, ConcurrentRecordsKeepWholeDistinctLines) {
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every file twice: the second one must find the first.
                const fs::path file = dir_ / ("f" + std::to_string(t) + "-" + std::to_string(i) + ".webp");
                EXPECT_TRUE(record_generated_file(dir_, file).ok());
                EXPECT_TRUE(record_generated_file(dir_, file).ok());
            }
        });
    for (auto& th : threads) th.join();
    // The lines are views into this string, so it has to outlive both the vector and the set built
    // from them.
    const std::string list = list_of(dir_);
    const auto lines = list_lines(list);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(std::set<std::string_view>(lines.begin(), lines.end()).size(), lines.size());
    EXPECT_EQ(list.back(), '\n');
}

// A folder counts as inside itself, and "/a/bc" is not inside "/a/b" although the text begins
// alike. ".." is compared as a component of its own and is not resolved.
TEST(InsideFolderTest, ComparesComponents) {
    EXPECT_TRUE(is_inside_folder("/a/b/c.png", "/a/b"));
    EXPECT_TRUE(is_inside_folder("/a/b", "/a/b/"));
    EXPECT_TRUE(is_inside_folder("/a//b/./c.png", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/a/bc/c.png", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/a/B/c.png", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/b/c.png", "/a/../b"));
}

TEST_F(NamingFsTest, ScanListsImagesInLowerCaseOrder) {
    const fs::path root = dir_ / "root";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / ".hidden");
    // Extensions match in any letter case, so IMG.JPG is found. The last three names are passed
    // over because their final extension is absent or not an image's.
    for (const char* name : {"c.jpg", "B.png", "a.png", "IMG.JPG", "photo.PNG.bak", "x.txt", "noext"})
        touch(root / name);
    touch(root / "sub" / "deeper" / "d.webp");
    touch(root / ".hidden" / "h.gif");
    // The literal is split before "a.png" because a hex escape would otherwise swallow the "a" as
    // another digit.
    for (const char* name : {"j.png", "\xc4\xb0z.png", "i\xcc\x87" "a.png"}) touch(root / "sub" / name);
    fs::create_directory(dir_ / "elsewhere");
    touch(dir_ / "elsewhere" / "e.png");
    fs::create_directory_symlink(dir_ / "elsewhere", root / "linked");
    fs::create_symlink(root / "a.png", root / "alias.png");
    ::mkfifo((root / "pipe.png").c_str(), 0644);

    // Paths sort by their lower-cased text: "." comes before letters, and B.png falls between
    // a.png and c.jpg. The linked folder, the linked file and the pipe are absent although two of
    // them have image names.
    const std::vector<fs::path> want = {
        root / ".hidden" / "h.gif",
        root / "a.png",
        root / "B.png",
        root / "c.jpg",
        root / "IMG.JPG",
        root / "sub" / "deeper" / "d.webp",
        root / "sub" / "i\xcc\x87" "a.png",  // "İ" lower-cases to i + U+0307, not to "i"
        root / "sub" / "\xc4\xb0z.png",
        root / "sub" / "j.png",
    };
    EXPECT_EQ(scan_dir_recursive(root), want);

    // A linked root is entered and kept as passed; links below it still are not.
    const fs::path link_root = dir_ / "root-link";
    fs::create_directory_symlink(root, link_root);
    const auto via_link = scan_dir_recursive(link_root);
    ASSERT_EQ(via_link.size(), want.size());
    EXPECT_EQ(via_link[1], link_root / "a.png");

    EXPECT_TRUE(scan_dir_recursive(dir_ / "missing").empty());
    // A root that is missing or is a plain file gives an empty result and not an error.
    EXPECT_TRUE(scan_dir_recursive(root / "a.png").empty());
}

TEST_F(NamingFsTest, ScanKeepsTheWalkOrderOfEqualTextsAndUsesFullCaseMapping) {
    const fs::path root = dir_ / "root";
    fs::create_directory(root);
    // Four names that lower-case alike: whatever order the folder lists them in stays,
    // where a tie broken by the raw bytes would put "AB" first.
    const std::vector<std::string> alike = {"ab.png", "AB.png", "Ab.png", "aB.png", "aB.PNG", "AB.Png"};
    for (const auto& n : alike) touch(root / n);
    std::vector<fs::path> listed;
    // The expected order of the tied names is read from the folder itself, since it depends on the
    // file system and cannot be written down here.
    for (const auto& e : fs::directory_iterator(root)) listed.push_back(e.path());
    // A final capital sigma lower-cases to "ς" (CF 82) before a "/", so "ΣΑΣ/z.png" sorts
    // before "σασ/a.png" (CF 83); a letter-by-letter mapping would give the other order.
    fs::create_directory(root / "\xce\xa3\xce\x91\xce\xa3");
    fs::create_directory(root / "\xcf\x83\xce\xb1\xcf\x83");
    touch(root / "\xce\xa3\xce\x91\xce\xa3" / "z.png");
    touch(root / "\xcf\x83\xce\xb1\xcf\x83" / "a.png");

    // The Latin names come first because their bytes are lower than the Greek lead bytes CE and
    // CF.
    std::vector<fs::path> want = listed;
    want.push_back(root / "\xce\xa3\xce\x91\xce\xa3" / "z.png");
    want.push_back(root / "\xcf\x83\xce\xb1\xcf\x83" / "a.png");
    EXPECT_EQ(scan_dir_recursive(root), want);
    EXPECT_EQ(unicode_lower_case("\xce\xa3\xce\x91\xce\xa3/z.png"), "\xcf\x83\xce\xb1\xcf\x82/z.png");
}

TEST_F(NamingFsTest, ScanSkipsFoldersItCannotList) {
    const fs::path root = dir_ / "root";
    fs::create_directories(root / "locked");
    fs::create_directories(root / "open");
    touch(root / "a.png");
    touch(root / "locked" / "b.png");
    touch(root / "open" / "c.png");
    // mkdtemp makes the folder private to its owner, so it is opened for reading and passing
    // through. Otherwise the child running as another user could not reach root at all.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Mode 0700 shuts out user 65534, which owns nothing here.
    fs::permissions(root / "locked", fs::perms::owner_all);
    // Root lists any folder, so the scan runs as nobody in a child when we are root.
    auto listed = testing::in_child([&] {
        // The group is changed first, because a process that has given up root may no longer
        // change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("setuid failed");
        std::string out;
        for (const auto& p : scan_dir_recursive(root)) out += p.string() + "\n";
        return out;
    });
    ASSERT_TRUE(listed.has_value());
    // The locked folder sorts before "open", so finding c.png shows that the scan went on after
    // the refusal and did not stop there.
    EXPECT_EQ(*listed, (root / "a.png").string() + "\n" + (root / "open" / "c.png").string() + "\n");
}

}  // namespace
}  // namespace quorvex::jobs
